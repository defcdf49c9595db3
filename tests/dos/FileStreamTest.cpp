// Proves that dos::File reads a stream (a FIFO with a writer) once and in
// order and still serves what a reader needs of it: peek makes bytes
// ahead readable without moving on, a seek goes forward by reading and
// back within the look-behind after every refill of the buffer, never
// further; the tap receives every byte once, in order, whatever peeks and
// seeks back came between; and a stream is written in order, nothing held
// back by discard_pending going out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "dos/Dos.h"
#include "tests/dos/InScratchDir.h"

namespace {

using FileStreamTest = InScratchDir;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 251);
    return s;
}

class Collect final : public ByteOutput {
public:
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override {
        got.append(reinterpret_cast<const char*>(bytes), n);
        return n;
    }
    std::string got;
};

std::string read_n(dos::File& f, std::size_t n) {
    std::string s(n, '\0');
    s.resize(f.read(reinterpret_cast<std::uint8_t*>(s.data()), n));
    return s;
}

TEST_F(FileStreamTest, ReadsAheadAndBackWithinItsBufferAndTapsEachByteOnce) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    const std::string data = pattern(900000);
    std::thread writer([&] { std::ofstream("pipe", std::ios::binary) << data; });
    dos::File f;
    ASSERT_TRUE(f.open("PIPE", dos::File::Mode::read));
    EXPECT_TRUE(f.is_stream());
    EXPECT_EQ(f.length(), 0u);
    Collect tap;
    f.tap_from_here(&tap);
    // A look as far ahead as the largest record, then the bytes read.
    ASSERT_EQ(f.peek(70000), 70000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.peeked()), 70000), data.substr(0, 70000));
    EXPECT_EQ(f.tell(), 0u);
    EXPECT_EQ(read_n(f, 10), data.substr(0, 10));
    EXPECT_TRUE(f.seek(3));
    // Small steps across many refills: after each, the last bytes can be
    // read again, and a look ahead leaves the position.
    std::uint64_t at = 3;
    for (std::size_t step = 1; at + 70000 < 600000; step = step * 3 % 65521 + 1) {
        ASSERT_EQ(read_n(f, step), data.substr(at, step)) << at;
        at += step;
        const std::size_t back = static_cast<std::size_t>(std::min<std::uint64_t>(at, dos::File::STREAM_LOOK_BEHIND));
        ASSERT_TRUE(f.seek(at - back)) << at;
        ASSERT_EQ(read_n(f, back), data.substr(at - back, back));
        ASSERT_EQ(f.peek(3 + 0xFFFF), 3u + 0xFFFF);
        ASSERT_EQ(f.peeked()[0], static_cast<std::uint8_t>(data[at]));
        ASSERT_EQ(f.tell(), at);
    }
    EXPECT_FALSE(f.seek(0)) << "the start has left the buffer";
    EXPECT_TRUE(f.seek(800000)) << "forward by reading";
    EXPECT_EQ(read_n(f, 5), data.substr(800000, 5));
    EXPECT_TRUE(f.skip(99995 - 1));
    EXPECT_EQ(read_n(f, 10), data.substr(899999, 1));
    EXPECT_TRUE(f.at_end());
    f.tap_up_to(f.tell());
    EXPECT_TRUE(tap.got == data) << tap.got.size();
    f.close();
    writer.join();
}

TEST_F(FileStreamTest, WritesInOrderAndDropsWhatWasNotSentOn) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string taken;
    std::thread reader([&] {
        std::ifstream in("pipe", std::ios::binary);
        taken.assign(std::istreambuf_iterator<char>(in), {});
    });
    dos::File f;
    ASSERT_TRUE(f.open("PIPE", dos::File::Mode::write_stream));
    EXPECT_TRUE(f.is_stream());
    const std::string data = pattern(300000);
    ASSERT_EQ(f.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), data.size());
    ASSERT_TRUE(f.sync());
    EXPECT_EQ(f.written_through(), data.size());
    f.write(reinterpret_cast<const std::uint8_t*>("tail"), 4);
    f.discard_pending();
    EXPECT_TRUE(f.close());
    reader.join();
    EXPECT_TRUE(taken == data) << taken.size();
}

}  // namespace
