// Proves the decode-table builder and the bit reader: table contents for
// small codes, the empty code, the exact completeness check (including the
// regression guard against over-full codes whose sum wraps in 16 bits), and
// the input rules of the bit reader (most significant bit first, zeros
// after the stream, 0xFF for bytes a truncated input lacks, never reading
// past the stream, any piece size of the input).
#include <gtest/gtest.h>

#include <vector>

#include "console/Errors.h"
#include "tests/unpack/StreamWriter.h"
#include "unpack/BitReader.h"
#include "unpack/DecodeTable.h"

using namespace unpack_test;

namespace {
std::uint32_t value_of(std::uint32_t entry) { return entry & ENTRY_VALUE_MASK; }
std::uint32_t length_of(std::uint32_t entry) { return entry >> ENTRY_LENGTH_SHIFT; }

int build_error(const std::vector<std::uint8_t>& lengths, int table_bits) {
    std::uint32_t table[1 << LITLEN_TABLE_BITS];
    DecoderTables trees;
    const bool built = make_decode_table(trees, static_cast<int>(lengths.size()), lengths.data(), table_bits, table);
    return built ? 0 : ERR_CORRUPTED;
}
}  // namespace

TEST(DecodeTable, TwoSymbolsOfLengthOneSplitOnTheTopBit) {
    std::uint32_t table[256];
    std::vector<std::uint8_t> lengths(DIST_SYMBOLS_MAX, 0);
    lengths[4] = 1;
    lengths[9] = 1;
    DecoderTables trees;
    ASSERT_TRUE(make_decode_table(trees, DIST_SYMBOLS_MAX, lengths.data(), SHORT_TABLE_BITS, table));
    for (std::uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(value_of(table[i]), i < 128 ? 4u : 9u) << i;
        EXPECT_EQ(length_of(table[i]), 1u) << i;
    }
}

TEST(DecodeTable, EmptyCodeYieldsSymbolZeroWithoutBits) {
    std::uint32_t table[256];
    std::fill(std::begin(table), std::end(table), 0xDEADBEEFu);
    std::vector<std::uint8_t> lengths(PRECODE_SYMBOLS, 0);
    DecoderTables trees;
    ASSERT_TRUE(make_decode_table(trees, PRECODE_SYMBOLS, lengths.data(), SHORT_TABLE_BITS, table));
    for (std::uint32_t e : table) EXPECT_EQ(e, 0u);
}

TEST(DecodeTable, OnlyCompleteCodesAreAccepted) {
    struct Case { const char* what; std::vector<std::uint8_t> used; int error; };
    const Case cases[] = {
        {"complete 1,2,3,3", {1, 2, 3, 3}, 0},
        {"complete 1..15,16,16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 0},
        {"one symbol of length 1", {1}, ERR_CORRUPTED},
        {"incomplete 1,2", {1, 2}, ERR_CORRUPTED},
        {"incomplete by one 16-bit code", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ERR_CORRUPTED},
        {"over-full 1,1,1", {1, 1, 1}, ERR_CORRUPTED},
        // Regression guard: sums that are multiples of 65536 once wrapped
        // in 16 bits, which would let the builder write past its table.
        {"over-full 1,1,1,1 (sum 131072)", {1, 1, 1, 1}, ERR_CORRUPTED},
        {"over-full 1,1,2,2,2,2 (sum 131072)", {1, 1, 2, 2, 2, 2}, ERR_CORRUPTED},
        {"over-full 8 x 2 (sum 131072)", {2, 2, 2, 2, 2, 2, 2, 2}, ERR_CORRUPTED},
        {"over-full 1,1,16", {1, 1, 16}, ERR_CORRUPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int table_bits : {SHORT_TABLE_BITS, LITLEN_TABLE_BITS}) {
            std::vector<std::uint8_t> lengths(LITLEN_SYMBOLS, 0);
            for (std::size_t i = 0; i < c.used.size(); ++i) lengths[3 * i + 1] = c.used[i];
            EXPECT_EQ(build_error(lengths, table_bits), c.error) << table_bits;
        }
    }
}

// The same over-full pre-code arriving in a stream ends with error 30
// instead of a table built past its end.
TEST(DecodeTable, OverFullPrecodeInAStreamIsCorrupted) {
    BitWriter w;
    w.put(14, 1);
    w.put(5, 4);
    for (int i = 0; i < 3; ++i) w.put_short_length(1);
    w.put(2, 0);
    w.put_short_length(1);
    for (int i = 0; i < 8; ++i) w.put(8, 0);
    bool damaged = false;
    decode(4, w.bytes(), 1, &damaged);
    EXPECT_TRUE(damaged);
}

TEST(BitReader, BitsComeMostSignificantFirstThenZeros) {
    MemoryInput in({0xA5, 0x0F});
    StreamInput source;
    source.start(in, 2);
    BitReader bits(source);
    std::vector<std::uint32_t> got;
    for (unsigned n : {1u, 1u, 1u, 5u, 4u, 4u, 16u, 16u, 7u}) got.push_back(bits.get_bits(n));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 0, 1, 0x05, 0x0, 0xF, 0, 0, 0}));
}

TEST(BitReader, TruncatedInputReadsAsFFUntilThePackedSizeThenZeros) {
    for (std::size_t piece : {1u, 3u, 4096u}) {
        SCOPED_TRACE(piece);
        MemoryInput in({0x12, 0x34}, piece);
        StreamInput source;
        source.start(in, 5);
        BitReader bits(source);
        std::vector<std::uint32_t> got;
        for (int i = 0; i < 8; ++i) got.push_back(bits.get_bits(8));
        EXPECT_EQ(got, (std::vector<std::uint32_t>{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
    }
}

// The input is read in pieces and never past the stream, whatever the
// reader asks for and however the input splits its reads.
TEST(BitReader, NeverReadsPastThePackedSize) {
    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
    for (std::size_t piece : {1u, 7u, 100000u}) {
        SCOPED_TRACE(piece);
        MemoryInput in(data, piece);
        const std::uint32_t packed = 9001;
        StreamInput source;
        source.start(in, packed);
        BitReader bits(source);
        EXPECT_EQ(in.position() + source.unfetched(), packed);
        for (std::uint32_t i = 0; i < packed; ++i) ASSERT_EQ(bits.get_bits(8), data[i]) << i;
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(bits.get_bits(16), 0u);
        EXPECT_EQ(in.position(), packed);
        EXPECT_EQ(source.unfetched(), 0u);
    }
}
