// Proves the digest and the transform that envelopes are sealed with: MD5
// against the RFC 1321 test suite (also fed in odd pieces), and the
// envelope transform against a hand-worked value and the sealing inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "envelope/Md5.h"
#include "envelope/Scramble.h"
#include "tests/envelope/SealedFixture.h"

namespace {

// Feeds the text to MD5 in consecutive pieces, in the order init, update, final, and returns the
// 16 digest bytes as 32 hex digits. A piece of 0 would never advance the loop on non-empty text.
std::string md5_hex(const std::string& text, std::size_t piece) {
    Md5State state;
    md5_init(state);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    // The last piece is cut to what remains: 80 bytes in pieces of 63 go in as 63 and 17. Empty
    // text makes no update call, so final directly follows init.
    for (std::size_t done = 0; done < text.size(); done += piece)
        md5_update(state, p + done, std::min(piece, text.size() - done));
    std::uint8_t digest[16];
    md5_final(state, digest);
    std::string hex;
    for (std::uint8_t b : digest) {
        static const char digits[] = "0123456789abcdef";
        // High nibble first, lower case, to match the expected strings: 0xd4 becomes "d4".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

TEST(Md5, MatchesTheRfcTestSuiteWhateverThePieces) {
    const struct { std::string text; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // MD5 works on 64-byte blocks, so 63 leaves a block one byte short for the next update to
    // complete, while 1000 exceeds every text and gives a single update.
    for (const auto& c : cases)
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(63), std::size_t(1000)})
            EXPECT_EQ(md5_hex(c.text, piece), c.digest) << '"' << c.text << "\" in pieces of " << piece;
}

TEST(Scramble, MatchesAHandWorkedBlock) {
    // [1, 2]: mirror [3, 1]; suffix [4, 1]; prefix [4, 5]; suffix [9, 5];
    // prefix [9, 14]; plus the addend.
    std::uint8_t block[2] = {1, 2};
    envelope_scramble(block, 2);
    EXPECT_EQ(block[0], std::uint8_t(9 + ENVELOPE_ADDEND));
    EXPECT_EQ(block[1], std::uint8_t(14 + ENVELOPE_ADDEND));
}

TEST(Scramble, IsUndoneByTheSealingInverse) {
    // The fixed seed repeats the same blocks on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (std::size_t n : {std::size_t(16), std::size_t(64)}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint8_t> original(n);
            for (auto& b : original) b = std::uint8_t(random());
            // Both calls work in place, so the original is kept apart for comparison.
            std::vector<std::uint8_t> block = original;
            envelope_scramble(block.data(), n);
            // Without this check, two functions that did nothing would pass the round trip.
            EXPECT_NE(block, original);
            envelope_unscramble(block.data(), n);
            EXPECT_EQ(block, original);
        }
    }
}

}  // namespace
