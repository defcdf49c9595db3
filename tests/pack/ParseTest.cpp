// Proves the parse decisions on the tokens of the streams written: matches
// over the preset window, the 318-byte match cap, the text threshold, the
// two lazy depths, the exact candidate limit (every chain link counts,
// hash collisions included), and the reach of each window mode.
#include <gtest/gtest.h>

#include "tests/pack/PackHelpers.h"
#include "tests/pack/StreamReader.h"

namespace {

using namespace packtest;

std::vector<Token> tokens_of(const std::string& input, const PackSettings& s) {
    Packed p = pack(input, s, false);
    EXPECT_FALSE(p.overflow);
    std::vector<Token> t = all_tokens(read_stream(p.bytes, s.method, input.size()));
    EXPECT_EQ(expand(t, input.size()), input);
    return t;
}

TEST(Parse, PresetWindowAndMatchCap) {
    struct Case {
        std::string input;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        // The three spaces match the last preset space at distance 1.
        {"   x", {mat(3, 1), lit('x')}},
        // One literal, then matches of at most 318 bytes at distance 1.
        {std::string(1000, 'A'), {lit('A'), mat(318, 1), mat(318, 1), mat(318, 1), mat(45, 1)}},
        // Zeros lie before the 64 spaces: three zeros match the last three.
        {std::string(3, '\0') + "q", {mat(3, 67), lit('q')}},
    };
    for (const Case& c : cases)
        for (int method = 1; method <= 4; ++method)
            EXPECT_EQ(tokens_of(c.input, settings(method)), c.tokens) << "method " << method;
}

TEST(Parse, TextThresholdSkipsMatchesOfThree) {
    // Only three-byte repeats: taken normally, not in text with the raised
    // threshold, and taken again with it when control bytes make it binary.
    const std::string text = "abc1abc2abc3abc4";
    std::string binary;
    for (int i = 0; i < 120; ++i) binary += static_cast<char>(1 + i % 8);
    binary += text;
    auto threes = [](const std::vector<Token>& t) {
        return std::count_if(t.begin(), t.end(), [](const Token& k) { return k.match && k.length == 3; });
    };
    for (int method : {2, 4}) {
        EXPECT_EQ(threes(tokens_of(text, settings(method))), 3);
        EXPECT_EQ(threes(tokens_of(text, settings(method, 65, false, true))), 0);
        EXPECT_EQ(threes(tokens_of(binary, settings(method, 65, false, true))), 3);
    }
}

TEST(Parse, LazyDepths) {
    // "abc" at X matches 3; X+1 has no match; X+2 matches "cdefgh" (6 > 3 + 2).
    const std::string deeper = "abc1cdefgh2abcdefgh3";
    // "abc" at X matches 3; X+1 matches "bcde" (4 > 3).
    const std::string next = "abc1bcde2abcde3";
    struct Case {
        const std::string& input;
        bool quick;
        std::vector<Token> tail;  // tokens from the last "abc" on
    };
    const Case cases[] = {
        {deeper, false, {lit('a'), lit('b'), mat(6, 9), lit('3')}},
        {deeper, true, {mat(3, 11), mat(5, 9), lit('3')}},
        {next, false, {lit('a'), mat(4, 6), lit('3')}},
        {next, true, {lit('a'), mat(4, 6), lit('3')}},
    };
    for (const Case& c : cases)
        for (int method : {1, 4}) {
            std::vector<Token> t = tokens_of(c.input, settings(method, 65, c.quick));
            ASSERT_GE(t.size(), c.tail.size());
            EXPECT_EQ(std::vector<Token>(t.end() - static_cast<long>(c.tail.size()), t.end()), c.tail)
                << "method " << method << (c.quick ? " quick" : "");
        }
}

TEST(Parse, CandidateLimitCountsEveryLink) {
    // The chain of "xyz" holds 64 newer links of "Xyz", which shares its
    // hash ('X' and 'x' agree in their low five bits) but fails the byte
    // test, and then the first "xyzQRST". With 64 candidates the search
    // gives up before it; with 65 it finds it.
    std::string input = "xyzQRST";
    for (int i = 0; i < 64; ++i) {
        input += static_cast<char>(0x80 + i);
        input += "Xyz";
        input += static_cast<char>(0xC0 + i);
    }
    input += "xyzQRST";
    const auto distance = static_cast<unsigned>(input.size() - 7);
    for (int method : {2, 4}) {
        std::vector<Token> found = tokens_of(input, settings(method, 66));
        EXPECT_EQ(found.back(), mat(7, distance));
        std::vector<Token> missed = tokens_of(input, settings(method, 65));
        EXPECT_EQ(missed.back(), mat(6, distance));
        EXPECT_EQ(missed[missed.size() - 2], lit('x'));
    }
}

TEST(Parse, WindowReachOfEachMode) {
    // A block repeated at a distance: ring mode keeps the last 31874
    // positions; whole-buffer mode (small inputs, methods 3 and 4) reaches
    // back to the start.
    struct Case {
        int method;
        std::size_t period, size;
        bool repeats_found;
    };
    const Case cases[] = {
        {1, 31874, 40000, true}, {2, 31874, 40000, true}, {4, 31874, 40000, true},
        {1, 31875, 40000, false}, {4, 31875, 40000, false},
        {3, 32000, 32129, true}, {4, 32000, 32129, true}, {2, 32000, 32129, false},
    };
    for (const Case& c : cases) {
        const std::string unit = literals_only(c.period, 11);
        std::string input = unit;
        while (input.size() < c.size) input += unit;
        input.resize(c.size);
        std::vector<Token> t = tokens_of(input, settings(c.method));
        bool far_match = false;
        for (const Token& k : t) {
            if (!k.match) continue;
            EXPECT_LE(k.distance, c.method >= 3 && c.size < 32130 ? 32446u : 31874u);
            far_match |= k.distance == c.period;
        }
        EXPECT_EQ(far_match, c.repeats_found) << "method " << c.method << ", period " << c.period;
    }
}

TEST(Parse, RingWrapKeepsFindingMatches) {
    // 100 KB of text: matches keep coming after every ring wrap, and the
    // bytes come back whole.
    const std::string input = text_like(100000, 21);
    for (int method = 1; method <= 4; ++method) {
        std::vector<Token> t = tokens_of(input, settings(method));
        std::size_t at = 0, late_matches = 0;
        for (const Token& k : t) {
            if (k.match && at > 3 * 32448) ++late_matches;
            at += k.match ? k.length : 1;
        }
        EXPECT_GT(late_matches, 100u) << "method " << method;
    }
}

}  // namespace
