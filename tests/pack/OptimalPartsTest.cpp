// Proves two parts of the optimal-parsing mode on their own. The match
// tree gives the same matches at every position whether its buffer slides
// by whole rounds of its slots or by any other amount (a segment may end
// anywhere, and the slots must turn with the positions). The priced
// code-length search gives complete codes of at most 16 bits that never
// cost more than the code builder's, for the widest alphabets and for
// more used symbols than it searches (where the builder's lengths stay).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pack/BlockPlan.h"
#include "pack/MatchTree.h"
#include "tests/pack/PackHelpers.h"

namespace {

using namespace packtest;

struct Found {
    std::vector<TreeMatch> matches;
    bool operator==(const Found& o) const {
        if (matches.size() != o.matches.size()) return false;
        for (std::size_t i = 0; i < matches.size(); ++i)
            if (matches[i].length != o.matches[i].length || matches[i].offset != o.matches[i].offset) return false;
        return true;
    }
};

constexpr int DEPTH = 48;
constexpr std::uint32_t NICE = 258;

// Every position of data (from index 1 on) through one tree over the
// whole of it.
std::vector<Found> unslid(const std::string& data) {
    MatchTree tree;
    EXPECT_TRUE(tree.allocate());
    tree.reset();
    const auto* buf = reinterpret_cast<const std::uint8_t*>(data.data());
    std::vector<Found> out(data.size());
    TreeMatch m[DEPTH + 1];
    for (std::uint32_t p = 1; p + 3 <= data.size(); ++p) {
        const auto avail = static_cast<std::uint32_t>(data.size() - p);
        const int n = tree.insert(buf, p, avail, avail, NICE, DEPTH, m);
        out[p].matches.assign(m, m + n);
    }
    return out;
}

// The same through a buffer of `room` bytes that slides down by `shift`
// whenever it is full.
std::vector<Found> slid(const std::string& data, std::uint32_t room, std::uint32_t shift) {
    MatchTree tree;
    EXPECT_TRUE(tree.allocate());
    tree.reset();
    std::vector<std::uint8_t> buf(room);
    std::vector<Found> out(data.size());
    std::uint32_t base = 0;  // data index of buf[0]
    std::uint32_t filled = static_cast<std::uint32_t>(std::min<std::size_t>(room, data.size()));
    std::memcpy(buf.data(), data.data(), filled);
    TreeMatch m[DEPTH + 1];
    for (std::uint32_t p = 1; p + 3 <= data.size(); ++p) {
        if (p - base + MAX_MATCH_CODED > room && base + filled < data.size()) {
            std::memmove(buf.data(), buf.data() + shift, room - shift);
            tree.rebase(shift);
            base += shift;
            filled = static_cast<std::uint32_t>(std::min<std::size_t>(room, data.size() - base));
            std::memcpy(buf.data() + (room - shift), data.data() + base + (room - shift), filled - (room - shift));
        }
        const std::uint32_t at = p - base;
        const std::uint32_t avail = std::min(filled - at, static_cast<std::uint32_t>(data.size() - p));
        const int n = tree.insert(buf.data(), at, avail, avail, NICE, DEPTH, m);
        out[p].matches.assign(m, m + n);
    }
    return out;
}

TEST(OptimalParts, TheTreeFindsTheSameMatchesHoweverItsBufferSlides) {
    std::string data = text_like(150000, 21);
    data += data.substr(1000, 40000);  // long repeats, some out of reach
    data += std::string(3000, 'q');
    const std::vector<Found> want = unslid(data);
    // A whole round of slots, an odd amount, and one just past a round.
    for (const std::uint32_t shift : {MatchTree::SLOTS, 12345u, MatchTree::SLOTS + 1}) {
        SCOPED_TRACE(shift);
        const std::vector<Found> got = slid(data, shift + WINDOW_SIZE + 2 * MAX_MATCH_CODED, shift);
        std::size_t differ = 0;
        for (std::size_t p = 0; p < data.size(); ++p) differ += !(got[p] == want[p]);
        EXPECT_EQ(differ, 0u);
    }
}

// Sum of 2^(16 - length) over the used symbols.
std::uint64_t kraft(const std::uint8_t* lengths, int n) {
    std::uint64_t sum = 0;
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) sum += std::uint64_t{1} << (16 - lengths[s]);
    return sum;
}

TEST(OptimalParts, PricedLengthsAreCompleteLimitedAndNeverDearer) {
    struct Case {
        int method;
        int used;       // literal/length symbols counted
        bool skewed;    // counts falling by powers: deep codes
    };
    const Case cases[] = {
        {4, 2, false},   {4, 288, false}, {4, 288, true}, {3, 150, true},
        {2, 320, false}, {2, 321, false}, {1, 511, false}, {1, 511, true},
    };
    BlockSizer sizer;
    SymbolCoding coding;
    std::mt19937 rng(22);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", " << c.used << " symbols");
        coding.set_method(c.method);
        SymbolCounts counts;
        counts.clear();
        for (int s = 0; s < c.used; ++s) {
            const std::uint32_t count = c.skewed ? std::max<std::uint32_t>(1, 8000u >> (s % 20)) : 1 + rng() % 40;
            counts.litlen[s] = count;
            counts.symbols += count;
        }
        for (int k = 0; k < coding.distance_codes(); ++k) counts.distance[k] = 1 + rng() % 50;
        std::uint8_t plain_litlen[LITLEN_SYMBOLS];
        std::uint8_t plain_distance[DIST_SYMBOLS_MAX];
        std::uint8_t litlen[LITLEN_SYMBOLS];
        std::uint8_t distance[DIST_SYMBOLS_MAX];
        const std::uint64_t plain = sizer.best_lengths(counts, coding, plain_litlen, plain_distance, false);
        const std::uint64_t priced = sizer.best_lengths(counts, coding, litlen, distance, true);
        EXPECT_LE(priced, plain);
        if (c.used > BlockSizer::SEARCH_SYMBOLS_MAX) {
            EXPECT_TRUE(std::equal(litlen, litlen + LITLEN_SYMBOLS, plain_litlen));
        }
        for (int s = 0; s < LITLEN_SYMBOLS; ++s) {
            EXPECT_LE(litlen[s], MAX_CODE_LENGTH);
            EXPECT_EQ(litlen[s] != 0, s < c.used) << s;
        }
        if (c.used >= 2) {
            EXPECT_EQ(kraft(litlen, LITLEN_SYMBOLS), 65536u);
        }
        EXPECT_EQ(kraft(distance, DIST_SYMBOLS_MAX), 65536u);
    }
}

}  // namespace
