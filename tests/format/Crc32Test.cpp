// Proves the CRC-32 against known values, piecewise feeding, and the
// header checksum's low-byte rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/Crc32.h"

namespace {
// Runs the whole string through one update call from CRC_INITIAL and complements the register at
// the end, so the tests using it compare finished CRC values, not raw registers.
std::uint32_t crc_of(const std::string& s) {
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return ~crc;
}
}  // namespace

TEST(Crc32, KnownValues) {
    // With no bytes fed the result is just ~CRC_INITIAL, so this holds only if the register starts
    // as all ones.
    EXPECT_EQ(crc_of(""), 0x00000000u);
    EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, PiecewiseFeedingGivesTheSameValue) {
    std::string data;
    // The cast keeps the low eight bits, and i / 13 stops the pattern repeating every 256 bytes:
    // byte 0 is 0, byte 256 is 1811 mod 256 = 19.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + i / 13);
    std::uint32_t whole = crc_of(data);
    for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 64u, 999u}) {
        std::uint32_t crc = CRC_INITIAL;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // Clips the last piece: with 64, fifteen full pieces cover 960 bytes and 40 remain.
            std::size_t n = std::min(piece, data.size() - at);
            crc32_update(crc, reinterpret_cast<const std::uint8_t*>(data.data()) + at, n);
        }
        // The register passes between calls uncomplemented; inverting it after each piece would
        // break the chain.
        EXPECT_EQ(~crc, whole) << "piece " << piece;
    }
}

TEST(HeaderChecksum, KeepsTheLowByteOfTheSum) {
    std::vector<std::uint8_t> bytes(0x1234 / 0xFF, 0xFF);  // 18 x 0xFF = 0x11EE
    bytes.push_back(0x46);                                  // 0x1234
    EXPECT_EQ(header_checksum(bytes.data(), bytes.size()), 0x34);
    // A zero length must give 0 without reading through the null pointer.
    EXPECT_EQ(header_checksum(nullptr, 0), 0);
}

#if VAK_HAVE_CRC_FOLDING
// The folding kernel against its plain twin: every length from 0 to 300
// at each of 16 alignments, from a zero register and a running one, and
// a long run, on bytes of every value.
TEST(Crc32, FoldingKernelGivesThePlainKernelsRegister) {
    if (!crc_folding_available()) GTEST_SKIP() << "no carry-less multiplication here";
    // The 16 spare bytes leave room for the offsets: the longest run ends at 3 + 70000 = 70003.
    std::vector<std::uint8_t> data(70000 + 16);
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 23 to 30, since the low bits of such a generator repeat quickly.
        b = static_cast<std::uint8_t>(seed >> 23);
    }
    for (std::size_t align = 0; align < 16; ++align)
        for (std::size_t len = 0; len <= 300; ++len)
            for (std::uint32_t start : {CRC_INITIAL, 0u, 0x12345678u}) {
                std::uint32_t plain = start, folded = start;
                crc32_update_plain(plain, data.data() + align, len);
                crc32_update_folded(folded, data.data() + align, len);
                // Raw registers are compared, and ASSERT stops at the first mismatch.
                ASSERT_EQ(folded, plain) << "length " << len << ", alignment " << align << ", start " << start;
            }
    for (std::size_t len : {std::size_t{4096}, std::size_t{65536 + 7}, std::size_t{70000}}) {
        std::uint32_t plain = CRC_INITIAL, folded = CRC_INITIAL;
        crc32_update_plain(plain, data.data() + 3, len);
        crc32_update_folded(folded, data.data() + 3, len);
        EXPECT_EQ(folded, plain) << "length " << len;
    }
    std::uint32_t crc = CRC_INITIAL;
    const std::string check = "123456789123456789123456789123456789123456789123456789123456789123456789";
    crc32_update_folded(crc, reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    std::uint32_t expect = CRC_INITIAL;
    crc32_update_plain(expect, reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(crc, expect);
}
#endif
