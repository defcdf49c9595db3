// Proves the block tables of the optimal-parsing mode: blocks whose
// literal/length table uses each form the block sizer plans (a flat code
// with the pre-code in the single-symbol form, zero runs coded with
// symbols 0 and 1 mixed instead of the longest run that fits, a pre-code
// chosen for the table's bits, unused symbols given a length to fill a
// gap) go through the block encoder and come back from the decoder byte
// for byte; the sizer's figure for a block is exactly the bits the
// encoder writes for it; and the planned table never costs more than the
// greedy run coding with the code builder's pre-code.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pack/BlockEncoder.h"
#include "pack/BlockPlan.h"
#include "pack/LengthCoding.h"
#include "tests/pack/PackHelpers.h"
#include "tests/pack/StreamReader.h"
#include "unpack/Unpack.h"

namespace {

using namespace packtest;

struct Sent {
    std::string bytes;
    std::vector<std::uint64_t> bits;   // the sizer's figure of each block
    std::vector<LitlenTable> tables;
    std::vector<std::vector<std::uint8_t>> litlen;   // the lengths sent
};

// Sends each list of symbols as one block of method with the lengths and
// table the sizer chooses for the emitted block.
Sent send(int method, const std::vector<std::vector<LzSymbol>>& blocks) {
    SymbolCoding coding;
    coding.set_method(method);
    BlockSizer sizer;
    BlockEncoder encoder;
    EXPECT_TRUE(encoder.allocate_lists(allocate_list));
    MemoryOutput out;
    PackJob job;
    job.output = &out;
    job.input_read = LIMIT_LIFTED;
    encoder.start_stream(job, method);
    Sent sent;
    for (const std::vector<LzSymbol>& symbols : blocks) {
        SymbolCounts counts;
        counts.clear();
        counts.add_all(symbols.data(), symbols.data() + symbols.size(), coding);
        std::uint8_t litlen[LITLEN_SYMBOLS];
        std::uint8_t distance[DIST_SYMBOLS_MAX];
        sent.bits.push_back(sizer.best_lengths(counts, coding, litlen, distance, true));
        sent.tables.push_back(sizer.table());
        sent.litlen.emplace_back(litlen, litlen + LITLEN_SYMBOLS);
        for (const LzSymbol& s : symbols) {
            if (s.length == 0) encoder.record_literal(static_cast<std::uint8_t>(s.value));
            else encoder.record_match(s.length, s.value);
        }
        encoder.end_block_with(litlen, distance, sizer.table());
    }
    encoder.finish_stream();
    EXPECT_FALSE(encoder.overflowed());
    sent.bytes = out.bytes;
    return sent;
}

// The bytes that the blocks of symbols stand for.
std::string data_of(const std::vector<std::vector<LzSymbol>>& blocks) {
    std::vector<Token> tokens;
    std::size_t size = 0;
    for (const auto& block : blocks)
        for (const LzSymbol& s : block) {
            tokens.push_back(s.length == 0 ? lit(static_cast<std::uint8_t>(s.value)) : mat(s.length, s.value + 1u));
            size += s.length == 0 ? 1 : s.length;
        }
    return expand(tokens, size);
}

// Literals drawn from `alphabet` (count times over, shuffled), and some
// matches over them when `matches` is set.
std::vector<LzSymbol> block_of(const std::vector<int>& alphabet, int count, int matches, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<LzSymbol> s;
    for (int r = 0; r < count; ++r)
        for (const int b : alphabet) s.push_back(LzSymbol{0, static_cast<std::uint16_t>(b)});
    std::shuffle(s.begin(), s.end(), rng);
    for (int m = 0; m < matches; ++m) {
        const auto at = 20 + rng() % (s.size() - 20);
        const auto length = static_cast<std::uint16_t>(3 + rng() % 60);
        s.insert(s.begin() + at, LzSymbol{length, static_cast<std::uint16_t>(rng() % at)});
    }
    return s;
}

std::vector<int> every(int step, int from, int to) {
    std::vector<int> v;
    for (int b = from; b < to; b += step) v.push_back(b);
    return v;
}

struct BitCount {
    const std::uint8_t* precode = nullptr;
    std::uint64_t n = 0;
    void symbol(int x) { n += precode[x]; }
    void bits(unsigned width, std::uint32_t) { n += width; }
};

// The table of lengths as the code builder's pre-code and the greedy run
// coding send it.
std::uint64_t greedy_table_bits(const std::uint8_t* lengths) {
    struct Count {
        std::uint16_t* freq;
        void symbol(int x) { ++freq[x]; }
        void bits(unsigned, std::uint32_t) {}
    };
    const int n = trimmed_count(lengths, LITLEN_SYMBOLS);
    std::uint16_t freq[2 * PRECODE_SYMBOLS - 1] = {};
    Count count{freq};
    walk_litlen_lengths(lengths, n, count);
    std::uint8_t pre[PRECODE_SYMBOLS];
    std::uint16_t codes[PRECODE_SYMBOLS];
    CodeBuilder builder;
    BitCount bits{pre};
    if (builder.build(PRECODE_SYMBOLS, freq, pre, codes) >= PRECODE_SYMBOLS) {
        walk_short_lengths(pre, PRECODE_SYMBOLS, 5, 3, bits);
    } else {
        bits.n += 10;
    }
    bits.n += 9;
    walk_litlen_lengths(lengths, n, bits);
    return bits.n;
}

std::uint64_t table_bits(const LitlenTable& t) {
    BitCount bits{t.precode_lengths};
    walk_litlen_table(t, bits);
    return bits.n;
}

// The pre-code symbols of a planned table, and those of the greedy run
// coding of lengths.
std::vector<int> symbols_of(const LitlenTable& t) { return std::vector<int>(t.symbol, t.symbol + t.tokens); }

std::vector<int> greedy_symbols(const std::uint8_t* lengths) {
    struct Collect {
        std::vector<int> symbols;
        void symbol(int x) { symbols.push_back(x); }
        void bits(unsigned, std::uint32_t) {}
    } collect;
    walk_litlen_lengths(lengths, trimmed_count(lengths, LITLEN_SYMBOLS), collect);
    return collect.symbols;
}

// Every other literal below 200, then every fourth.
std::vector<int> runs_of_three() {
    std::vector<int> v = every(2, 0, 200);
    for (int b = 200; b < 256; b += 4) v.push_back(b);
    return v;
}

TEST(BlockTables, EveryFormRoundTripsIsCountedExactlyAndNeverDearer) {
    enum Form { ANY, FLAT, RUN_MIX, FILLED };
    struct Case {
        const char* what;
        int method;
        std::vector<int> alphabet;
        int count;
        int matches;
        Form form;
    };
    const Case cases[] = {
        // 200 literals, each once: a flat 8-bit code from symbol 0 (its
        // pre-code a single symbol) beats a code of 7 and 8 bits whose
        // table costs about a bit a length.
        {"flat from 0", 4, every(1, 0, 200), 1, 0, FLAT},
        {"flat, 7-bit text", 2, every(1, 0, 120), 2, 0, FLAT},
        {"flat after a zero run", 3, every(1, 40, 168), 1, 0, FLAT},
        // Many single zeros make symbol 0 short: a few runs of three
        // cost less as three of it than as symbol 1 and its 4-bit field.
        {"runs of three", 4, runs_of_three(), 5, 30, RUN_MIX},
        {"single gaps, matches", 4, every(2, 0, 256), 5, 0, ANY},
        // Gaps of one zero between symbols used once: a length for the
        // gap costs less than its symbol 0 (the matches rule out a flat
        // code: their symbols lie past 256).
        {"single gaps", 3, every(2, 0, 180), 1, 10, FILLED},
        {"gaps and matches", 3, every(2, 1, 256), 4, 40, ANY},
        {"wide direct alphabet", 1, every(3, 0, 256), 6, 80, ANY},
        {"dense with matches", 2, every(1, 0, 256), 8, 200, ANY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A small block after the one of the case marks where it ends.
        const std::vector<std::vector<LzSymbol>> blocks = {block_of(c.alphabet, c.count, c.matches, 7),
                                                           block_of({65, 66, 67}, 4, 0, 8)};
        const std::string data = data_of(blocks);
        const Sent sent = send(c.method, blocks);
        std::vector<Block> read;
        ASSERT_NO_THROW(read = read_stream(sent.bytes, c.method, data.size()));
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[1].start_bit - read[0].start_bit, sent.bits[0]);
        EXPECT_EQ(unpack_all(sent.bytes, c.method, data.size()), data);

        const LitlenTable& t = sent.tables[0];
        const std::vector<std::uint8_t>& lengths = sent.litlen[0];
        EXPECT_LE(table_bits(t), greedy_table_bits(lengths.data()));
        int unused_with_length = 0;
        std::vector<int> used(LITLEN_SYMBOLS);
        for (const LzSymbol& s : blocks[0]) used[s.length == 0 ? s.value : 256] = 1;
        for (int s = 0; s < 256; ++s) unused_with_length += lengths[s] != 0 && used[s] == 0;
        switch (c.form) {
        case FLAT: {
            const std::uint8_t top = *std::max_element(lengths.begin(), lengths.end());
            for (const std::uint8_t len : lengths) EXPECT_TRUE(len == 0 || len == top);
            EXPECT_EQ(t.precode_single >= 0, c.alphabet[0] == 0);
            break;
        }
        case RUN_MIX:
            EXPECT_NE(symbols_of(t), greedy_symbols(lengths.data()));
            EXPECT_LT(table_bits(t), greedy_table_bits(lengths.data()));
            break;
        case FILLED:
            EXPECT_GT(unused_with_length, 0);
            break;
        case ANY:
            break;
        }
    }
}

}  // namespace
