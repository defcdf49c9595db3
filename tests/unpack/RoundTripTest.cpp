// Proves that the decoder reads back what the compression engine writes:
// data of several kinds (text, long runs, short-period patterns, random
// bytes, sizes around the chunk size) packed by the Packer with each
// method decodes to the original bytes, with the input left unread after
// the stream's own bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pack/Pack.h"
#include "tests/pack/PackHelpers.h"
#include "tests/support/MemoryStreams.h"
#include "tests/unpack/StreamWriter.h"

namespace {
// Packs data with the output limit lifted (the input counter starts high),
// so incompressible data gives a stream too.
std::string pack(const std::string& data, int method) {
    return packtest::pack(data, packtest::settings(method), false).bytes;
}

std::string text(std::size_t n) {
    static const char* words[] = {"archive ", "entry ", "window ", "the ", "of ", "packed\n", "CRC ", "block "};
    std::mt19937 rng(11);
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(12);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}
}  // namespace

TEST(RoundTrip, PackedStreamsDecodeToTheirInput) {
    struct Case { const char* what; std::string data; };
    const Case cases[] = {
        {"text", text(200000)},
        {"one byte", "x"},
        {"run of one byte", std::string(100000, 'a')},
        {"period 3", [] { std::string s; for (int i = 0; i < 70000; ++i) s += "abc"[i % 3]; return s; }()},
        {"random", random_bytes(50000)},
        {"32768 bytes", text(32768)},
        {"32769 bytes", text(32769)},
        {"text after random", random_bytes(40000) + text(40000)},
    };
    for (int method = 1; method <= 4; ++method) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(method));
            std::string packed = pack(c.data, method) + "TAIL";
            unpack_test::MemoryInput in(std::vector<std::uint8_t>(packed.begin(), packed.end()));
            std::uint32_t packed_size = static_cast<std::uint32_t>(packed.size() - 4);
            Unpacker unpacker;
            std::vector<std::uint8_t> got = unpack_test::decode_with(unpacker, in, method, packed_size,
                                                                     static_cast<std::uint32_t>(c.data.size()));
            EXPECT_EQ(std::string(got.begin(), got.end()), c.data);
            EXPECT_EQ(in.position() + unpacker.input_left(), packed_size);
        }
    }
}
