// Proves that the decoder's copy of a match in words gives the bytes of
// the plain copy, oldest byte first, for every kind of source: one to
// seven bytes back (a repeating pattern), eight and more back (words that
// overlap their own output or not), and ahead of the destination (a
// distance near the window size), over the lengths of every method; and
// that neither form writes a byte past the match.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "unpack/CopyMatch.h"

namespace {

TEST(CopyMatch, WordsGiveTheBytesOfThePlainCopy) {
    std::mt19937 rng(31);
    constexpr std::uint32_t ROOM = 1400;
    std::vector<std::uint8_t> start(ROOM);
    for (auto& b : start) b = static_cast<std::uint8_t>(rng());
    // Distances back (positive) and ahead (negative: the source after the
    // destination).
    std::vector<int> distances;
    for (int d = 1; d <= 40; ++d) distances.push_back(d);
    for (int d : {63, 64, 65, 300, 318, 319, 500}) distances.push_back(d);
    for (int d : {-1, -3, -8, -9, -100, -400}) distances.push_back(d);
    for (const int d : distances)
        for (std::uint32_t len = 3; len <= 318; ++len) {
            const std::uint32_t at = 520;  // room for every source and length, both ways
            std::vector<std::uint8_t> plain = start;
            std::vector<std::uint8_t> words = start;
            match_copy::copy_bytes(plain.data() + at, plain.data() + at - d, len);
            match_copy::copy_words(words.data() + at, words.data() + at - d, len);
            ASSERT_EQ(words, plain) << "distance " << d << " length " << len;
            // Outside the match the window is as it was.
            for (std::uint32_t i = 0; i < ROOM; ++i) {
                if (i < at || i >= at + len) {
                    ASSERT_EQ(plain[i], start[i]) << "distance " << d << " length " << len;
                }
            }
        }
}

}  // namespace
