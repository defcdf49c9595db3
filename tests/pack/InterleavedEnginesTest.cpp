// Proves that engines share nothing: two Packers whose streams interleave
// (one packs a whole stream in the middle of the other's input reads) and
// two Unpackers decoding by turns, chunk by chunk and with different
// methods, give exactly the bytes of one engine used alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/pack/PackHelpers.h"
#include "unpack/Unpack.h"

namespace {

using namespace packtest;

// An input that runs `between` before every read it serves.
class MeddlingInput final : public ByteInput {
public:
    MeddlingInput(const std::string& bytes, std::function<void()> between)
        : inner_(bytes), between_(std::move(between)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        between_();
        return inner_.read(buf, n);
    }
private:
    MemoryInput inner_;
    std::function<void()> between_;
};

struct Stream {
    std::string input;
    PackSettings settings;
};

// Ring and whole-buffer modes, both length forms, both lazy depths, the
// text threshold.
const Stream& stream(int k) {
    static const Stream streams[] = {
        {text_like(90000, 21), settings(2)},
        {text_like(20000, 22) + random_bytes(3000, 23), settings(4)},
        {random_bytes(4000, 24) + std::string(30000, 'x') + text_like(9000, 25), settings(1, 200, true)},
        {text_like(12000, 26), settings(3, 65, false, true)},
    };
    return streams[k];
}

TEST(InterleavedEngines, TwoPackersGiveTheBytesOfOneAlone) {
    for (int a = 0; a < 4; ++a) {
        const int b = (a + 1) % 4;
        const Packed alone_a = pack(stream(a).input, stream(a).settings);
        const Packed alone_b = pack(stream(b).input, stream(b).settings);

        Packer first, second;
        std::vector<Packed> from_second;
        // The second packer packs b (and, at the next read, if there is
        // one, a) in full while the first is between reads of its own
        // stream.
        MeddlingInput in(stream(a).input, [&] {
            if (from_second.size() < 2) {
                const Stream& s = stream(from_second.empty() ? b : a);
                from_second.push_back(pack_with(second, s.input, s.settings));
            }
        });
        MemoryOutput out;
        PackJob job;
        job.input = &in;
        job.output = &out;
        job.size = static_cast<std::uint32_t>(stream(a).input.size());
        ASSERT_EQ(first.pack(job, stream(a).settings), PackStatus::packed);
        ASSERT_FALSE(from_second.empty());
        EXPECT_EQ(out.bytes, alone_a.bytes) << "stream " << a;
        EXPECT_EQ(job.crc, alone_a.crc);
        EXPECT_EQ(from_second[0].bytes, alone_b.bytes) << "stream " << b;
        if (from_second.size() > 1) {
            EXPECT_EQ(from_second[1].bytes, alone_a.bytes) << "stream " << a << " again";
        }
    }
}

TEST(InterleavedEngines, TwoUnpackersByTurnsGiveTheBytesOfOneAlone) {
    // Methods 1 and 4 by turns: different length forms and distance sets.
    const std::string one = text_like(100000, 31), two = text_like(70000, 32) + random_bytes(500, 33);
    const Packed p1 = pack(one, settings(1)), p2 = pack(two, settings(4));
    ASSERT_FALSE(p1.overflow);
    ASSERT_FALSE(p2.overflow);
    ASSERT_EQ(unpack_all(p1.bytes, 1, one.size()), one);
    ASSERT_EQ(unpack_all(p2.bytes, 4, two.size()), two);

    // Odd chunk sizes at the streams' ends only, as the callers do.
    MemoryInput in1(p1.bytes), in2(p2.bytes);
    Unpacker u1, u2;
    u1.begin(1, in1, static_cast<std::uint32_t>(p1.bytes.size()));
    u2.begin(4, in2, static_cast<std::uint32_t>(p2.bytes.size()));
    std::string out1, out2;
    while (out1.size() < one.size() || out2.size() < two.size()) {
        if (out1.size() < one.size()) {
            const std::size_t n = std::min<std::size_t>(UNPACK_CHUNK_MAX, one.size() - out1.size());
            ASSERT_EQ(u1.chunk(static_cast<std::uint32_t>(n)), UnpackStatus::ok);
            out1.append(reinterpret_cast<const char*>(u1.window()), n);
        }
        if (out2.size() < two.size()) {
            const std::size_t n = std::min<std::size_t>(UNPACK_CHUNK_MAX, two.size() - out2.size());
            ASSERT_EQ(u2.chunk(static_cast<std::uint32_t>(n)), UnpackStatus::ok);
            out2.append(reinterpret_cast<const char*>(u2.window()), n);
        }
    }
    EXPECT_EQ(out1, one);
    EXPECT_EQ(out2, two);
}

}  // namespace
