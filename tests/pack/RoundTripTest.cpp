// Proves that what the engine packs, the decoder unpacks to the same bytes:
// every method at the extreme and default speed levels and both lazy
// depths, on text, binary-like, run-heavy and long-range data, at sizes
// around the window-mode switch and the ring, and beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/pack/PackHelpers.h"
#include "unpack/Unpack.h"

namespace {

using namespace packtest;

// Runs and long repeats at distances near the ring's reach, over noise.
std::string long_range(std::size_t n, std::uint32_t seed) {
    std::string noise = random_bytes(20000, seed);
    std::string s;
    std::mt19937 rng(seed);
    while (s.size() < n) {
        switch (rng() % 4) {
        case 0: s.append(1 + rng() % 600, static_cast<char>(rng())); break;
        case 1: s += noise.substr(rng() % 10000, 1 + rng() % 2000); break;
        case 2: if (s.size() > 31000) s += s.substr(s.size() - 31000 + rng() % 1000, 1 + rng() % 900); break;
        default: s += text_like(1 + rng() % 3000, rng()); break;
        }
    }
    s.resize(n);
    return s;
}

TEST(RoundTrip, EveryMethodAndSpeedLevel) {
    const std::string inputs[] = {
        "Q",
        "ab",
        text_like(5000, 1),
        long_range(32129, 2),      // the largest input of whole-buffer mode
        long_range(32130, 3),      // the smallest of ring mode for every method
        text_like(32768 * 2 + 1, 4),
        long_range(100000, 5),
        std::string(70000, '\0'),
    };
    const std::uint16_t limits[] = {2049, 65, 3};  // q0, default, Q9
    for (const std::string& input : inputs)
        for (int method = 1; method <= 4; ++method)
            for (std::uint16_t limit : limits)
                for (bool quick : {false, true}) {
                    Packed p = pack(input, settings(method, limit, quick));
                    SCOPED_TRACE(testing::Message() << input.size() << " bytes, method " << method << ", limit "
                                                    << limit << (quick ? " quick" : ""));
                    EXPECT_EQ(p.input_read, input.size());
                    EXPECT_EQ(p.crc, crc_register(input));
                    if (p.overflow) {
                        EXPECT_LE(input.size(), 2u);  // only the tiny inputs cannot shrink
                        continue;
                    }
                    EXPECT_LE(p.bytes.size(), input.size());
                    EXPECT_EQ(unpack_all(p.bytes, method, input.size()), input);
                }
}

TEST(RoundTrip, TextThresholdAndPreloadedInput) {
    const std::string input = text_like(8000, 8);
    for (int method = 1; method <= 4; ++method) {
        Packed p = pack(input, settings(method, 65, false, true));
        ASSERT_FALSE(p.overflow);
        EXPECT_EQ(unpack_all(p.bytes, method, input.size()), input);
        Packer packer;
        Packed pre = pack_preloaded(packer, input, settings(method, 64));
        ASSERT_FALSE(pre.overflow);
        EXPECT_EQ(unpack_all(pre.bytes, method, input.size()), input);
    }
}

}  // namespace
