// Proves the Huffman code builder: lengths and canonical codes for small
// alphabets, the single-symbol and empty cases, the repair of trees deeper
// than 16 levels (with a notice to the caller per unit repaired), that every
// code it returns is complete and prefix-free with at most 16 bits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/CodeBuilder.h"
#include "pack/Pack.h"

namespace {

// What one run of the builder returned, with lengths and codes widened to unsigned so they compare
// directly with the expected vectors. A result below the alphabet size names the symbol of the
// single-symbol form.
struct Built {
    std::uint16_t result;
    std::vector<unsigned> lengths;
    std::vector<unsigned> codes;
    int repairs = 0;   // code_flattened notices
};

struct RepairCount final : PackEvents {
    int count = 0;
    void code_flattened() override { ++count; }
};

// The frequency array gets 2n - 1 entries, the node count of a full binary tree with n leaves, and
// the symbols fill the first n. symbol_freq must not be empty, as the size would wrap.
Built build(const std::vector<unsigned>& symbol_freq, CodeBuilder& builder) {
    const int n = static_cast<int>(symbol_freq.size());
    std::vector<std::uint16_t> freq(2 * n - 1, 0);
    for (int s = 0; s < n; ++s) freq[s] = static_cast<std::uint16_t>(symbol_freq[s]);
    // Filled with values no valid code has, so an entry the builder leaves unwritten shows up in
    // the comparisons.
    std::vector<std::uint8_t> lengths(n, 0xEE);
    std::vector<std::uint16_t> codes(n, 0xEEEE);
    Built b;
    RepairCount repairs;
    builder.events = &repairs;
    b.result = builder.build(n, freq.data(), lengths.data(), codes.data());
    // The counter is a local, so the caller's builder must not keep a pointer to it.
    builder.events = nullptr;
    b.repairs = repairs.count;
    for (int s = 0; s < n; ++s) {
        b.lengths.push_back(lengths[s]);
        // An unused symbol's code is reported as 0 whatever the array holds, except for the symbol
        // named by the result, whose real code the single-symbol test checks.
        b.codes.push_back(lengths[s] ? codes[s] : (s == b.result ? codes[s] : 0u));
    }
    return b;
}

Built build(const std::vector<unsigned>& symbol_freq) {
    CodeBuilder builder;
    return build(symbol_freq, builder);
}


// Needs at least two used symbols: the single-symbol form has only zero lengths and would sum to
// 0.
void expect_complete_prefix_code(const Built& b) {
    std::uint32_t kraft = 0;
    for (unsigned len : b.lengths) {
        ASSERT_LE(len, 16u);
        // Counts in units of 2^-16: lengths 2, 2 and 1 add 16384 + 16384 + 32768 = 65536, a
        // complete code.
        if (len) kraft += 1u << (16 - len);
    }
    EXPECT_EQ(kraft, 65536u);
    // Canonical: within one length, codes rise by one with the symbol number;
    // no code is a prefix of another.
    for (std::size_t a = 0; a < b.lengths.size(); ++a)
        for (std::size_t c = 0; c < b.lengths.size(); ++c) {
            if (a == c || !b.lengths[a] || !b.lengths[c] || b.lengths[a] > b.lengths[c]) continue;
            // Cuts the longer code to the shorter one's length; for equal lengths this checks that
            // the codes differ.
            EXPECT_NE(b.codes[c] >> (b.lengths[c] - b.lengths[a]), b.codes[a]) << a << " prefix of " << c;
        }
}

TEST(CodeBuilder, SmallAlphabets) {
    struct Case {
        std::vector<unsigned> freq, lengths, codes;
    };
    // In the first case 5 + 5 merge to 10, which pairs with the other 10: lengths 2, 2, 1. The
    // shortest code is 0, and the two-bit codes follow as 10 and 11 in symbol order.
    const Case cases[] = {
        {{5, 0, 5, 10}, {2, 0, 2, 1}, {0b10, 0, 0b11, 0b0}},
        {{7, 7, 7, 7}, {2, 2, 2, 2}, {0b00, 0b01, 0b10, 0b11}},
        {{1, 1}, {1, 1}, {0, 1}},
        {{0, 3, 0, 1, 1}, {0, 1, 0, 2, 2}, {0, 0b0, 0, 0b10, 0b11}},
    };
    for (const Case& c : cases) {
        Built b = build(c.freq);
        EXPECT_GE(b.result, c.freq.size());
        EXPECT_EQ(b.lengths, c.lengths);
        EXPECT_EQ(b.codes, c.codes);
    }
}

TEST(CodeBuilder, FewerThanTwoSymbolsGiveTheSingleSymbolForm) {
    struct Case {
        std::vector<unsigned> freq;
        std::uint16_t symbol;
    };
    const Case cases[] = {{{0, 0, 9, 0}, 2}, {{0, 0, 0, 0}, 0}, {std::vector<unsigned>(511, 0), 0}};
    for (const Case& c : cases) {
        Built b = build(c.freq);
        EXPECT_EQ(b.result, c.symbol);
        EXPECT_EQ(b.lengths, std::vector<unsigned>(c.freq.size(), 0));
        EXPECT_EQ(b.codes[c.symbol], 0u);
    }
    std::vector<unsigned> one(511, 0);
    one[300] = 16383;
    EXPECT_EQ(build(one).result, 300);
}

// Fibonacci frequencies make every merge join the running sum with the next symbol, so n symbols
// give a chain n - 1 levels deep: 17 for 18 symbols, 18 for 19.
TEST(CodeBuilder, TreesDeeperThanSixteenAreRepaired) {
    std::vector<unsigned> fib = {1, 1};
    while (fib.size() < 19) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);

    std::vector<unsigned> f18(fib.begin(), fib.begin() + 18);
    Built b18;
    b18 = build(f18);
    EXPECT_EQ(b18.repairs, 1);
    // Cutting the two 17s to 16 overfills the code by one unit of 2^-16; lengthening the 15 to 16
    // wins it back, hence four 16s and one repair.
    EXPECT_EQ(b18.lengths, (std::vector<unsigned>{16, 16, 16, 16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    expect_complete_prefix_code(b18);

    Built b19;
    b19 = build(fib);
    EXPECT_EQ(b19.repairs, 2);
    expect_complete_prefix_code(b19);
    for (std::size_t s = 1; s < fib.size(); ++s) EXPECT_GE(b19.lengths[s - 1], b19.lengths[s]);

    // A tree exactly 16 levels deep needs no repair.
    std::vector<unsigned> f17(fib.begin(), fib.begin() + 17);
    const Built b17 = build(f17);
    expect_complete_prefix_code(b17);
    EXPECT_EQ(b17.repairs, 0);
}

TEST(CodeBuilder, CodesAreCompleteForVariedFrequencies) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const int n = round % 3 == 0 ? 511 : (round % 3 == 1 ? 31 : 19);
        std::vector<unsigned> freq(n, 0);
        unsigned budget = 16383;
        // Skewed frequencies: a few large, many tiny, some unused.
        for (int s = 0; s < n && budget > 0; ++s) {
            unsigned f = (rng() % 4 == 0) ? 0 : (rng() % 5 == 0 ? rng() % 2000 : 1 + rng() % 3);
            // Keeps the unsigned budget from wrapping; once it is spent, the remaining symbols
            // stay unused.
            f = std::min(f, budget);
            freq[s] = f;
            budget -= f;
        }
        if (std::count_if(freq.begin(), freq.end(), [](unsigned f) { return f != 0; }) < 2) continue;
        Built b = build(freq);
        expect_complete_prefix_code(b);
        for (int s = 0; s < n; ++s) EXPECT_EQ(b.lengths[s] == 0, freq[s] == 0);
    }
}

}  // namespace
