// Proves that each fast kernel of the packer gives what its plain twin
// gives on the same input: the cheapest length over a position's match
// ranges, the spread of free nodes and the relaxing of one row of the
// code-length search (four lanes at a time against one state at a time),
// and the match extension (eight bytes at a time against one). The inputs
// are random within each kernel's preconditions, with the edges that the
// wide forms handle apart: ranges and rows that are not whole groups of
// four, ties in cost, states not reached, bit words crossed, and matches
// that end at every byte of a word or run up to the limit. The match
// extension is also checked to read nothing at or past its limit (the
// buffers end there, which the sanitizer build sees). The vector twins are
// compared wherever the processor has them, also in a build whose engines
// use the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "pack/MatchLength.h"
#include "pack/VectorKernels.h"

namespace {

constexpr std::uint32_t NONE = UINT32_MAX / 2;  // a state not reached, as the search marks it

#if VAK_HAVE_VECTOR_KERNELS

TEST(KernelTwins, TheCheapestLengthIsTheSameInBothForms) {
    std::mt19937 rng(26);
    constexpr std::uint32_t TABLE = 320;
    for (int trial = 0; trial < 3000; ++trial) {
        // Few distinct costs make ties, where the first length must win.
        const std::uint32_t spread = trial % 3 == 0 ? 4 : 1u << 20;
        std::vector<std::uint32_t> length_cost(TABLE + 4);
        std::vector<std::uint32_t> cost_after(TABLE + 4);
        for (auto& c : length_cost) c = rng() % spread;
        for (auto& c : cost_after) c = rng() % spread;
        kernels::CheapestLengthScalar scalar;
        kernels::CheapestLengthVector vector;
        // Rising ranges, each right after the last, of 1 to 12 lengths
        // (every remainder of four), up to the end of the table.
        std::uint32_t from = 3 + rng() % 8;
        const int ranges = 1 + static_cast<int>(rng() % 6);
        for (int r = 0; r < ranges && from < TABLE; ++r) {
            const std::uint32_t to = std::min(TABLE - 1, from + static_cast<std::uint32_t>(rng() % 12));
            const std::uint32_t dist = rng() % spread;
            scalar.add(length_cost.data(), cost_after.data(), dist, from, to);
            vector.add(length_cost.data(), cost_after.data(), dist, from, to);
            ASSERT_EQ(vector.least_cost(), scalar.least_cost()) << "trial " << trial << " range " << r;
            ASSERT_EQ(vector.first_length(), scalar.first_length()) << "trial " << trial << " range " << r;
            from = to + 1;
        }
    }
}

TEST(KernelTwins, TheSpreadOfFreeNodesIsTheSameInBothForms) {
    std::mt19937 rng(27);
    for (std::size_t half = 0; half <= kernels::SPREAD_HALF_MAX; ++half)
        for (std::size_t top : {2 * half, 2 * half + 1}) {
            // The row and a guard past it that neither form may touch.
            std::vector<std::uint32_t> row(top + 1 + 8);
            for (auto& c : row) c = rng() % 4 == 0 ? NONE : rng() % 100000;
            std::vector<std::uint32_t> scalar = row;
            std::vector<std::uint32_t> vector = row;
            kernels::spread_nodes_scalar(scalar.data(), half, top, NONE);
            kernels::spread_nodes_vector(vector.data(), half, top, NONE);
            ASSERT_EQ(vector, scalar) << "half " << half << " top " << top;
            // What the spread means: the cost at a free nodes is at 2a now.
            for (std::size_t a = 1; a <= half; ++a) ASSERT_EQ(scalar[2 * a], row[a]);
            ASSERT_TRUE(std::equal(row.begin() + static_cast<std::ptrdiff_t>(top) + 1, row.end(),
                                   scalar.begin() + static_cast<std::ptrdiff_t>(top) + 1));
        }
}

TEST(KernelTwins, RelaxingARowIsTheSameInBothForms) {
    std::mt19937 rng(28);
    for (int trial = 0; trial < 4000; ++trial) {
        const std::size_t top = rng() % 330;
        const std::size_t first = 1;
        // Costs of both rows, some not reached; `low` at most every state
        // of the row written, as the search keeps it.
        std::vector<std::uint32_t> from(top + 1);
        std::vector<std::uint32_t> to(top + 1);
        const std::uint32_t range = trial % 4 == 0 ? 8 : 1u << 24;
        for (auto& c : from) c = rng() % 5 == 0 ? NONE : rng() % range;
        for (auto& c : to) c = rng() % 5 == 0 ? NONE : rng() % range;
        std::uint32_t low = NONE;
        for (std::size_t a = first; a <= top; ++a) low = std::min(low, to[a]);
        if (rng() % 2 == 0) low -= std::min<std::uint32_t>(low, rng() % 50);
        // A step of 0 (a fill at no price) makes equal costs, which are taken.
        const std::uint32_t step = trial % 7 == 0 ? 0 : rng() % 4000;
        // Bits from any offset, so that groups of four cross words.
        const std::size_t k0 = rng() % 200;
        const std::size_t words = (k0 + top + 64) / 64 + 1;
        std::vector<std::uint64_t> bits(words);
        for (auto& w : bits) w = rng() % 3 == 0 ? (std::uint64_t{rng()} << 32 | rng()) : 0;
        std::vector<std::uint32_t> to_scalar = to;
        std::vector<std::uint32_t> to_vector = to;
        std::vector<std::uint64_t> bits_scalar = bits;
        std::vector<std::uint64_t> bits_vector = bits;
        const std::uint32_t low_scalar =
            kernels::relax_row_scalar(from.data(), to_scalar.data(), first, top, step, low, bits_scalar.data(), k0);
        const std::uint32_t low_vector =
            kernels::relax_row_vector(from.data(), to_vector.data(), first, top, step, low, bits_vector.data(), k0);
        ASSERT_EQ(low_vector, low_scalar) << "trial " << trial;
        ASSERT_EQ(to_vector, to_scalar) << "trial " << trial;
        ASSERT_EQ(bits_vector, bits_scalar) << "trial " << trial;
    }
}

#else

TEST(KernelTwins, TheVectorFormsNeedSse2) { GTEST_SKIP() << "no vector kernels in this build"; }

#endif

// Two copies of the same bytes, each in a buffer that ends at `limit`.
struct Pair {
    std::unique_ptr<std::uint8_t[]> a;
    std::unique_ptr<std::uint8_t[]> b;
};

Pair equal_buffers(std::uint32_t limit, std::mt19937& rng) {
    Pair p{std::make_unique<std::uint8_t[]>(limit), std::make_unique<std::uint8_t[]>(limit)};
    for (std::uint32_t i = 0; i < limit; ++i) p.a[i] = p.b[i] = static_cast<std::uint8_t>(rng());
    return p;
}

TEST(KernelTwins, TheMatchExtensionIsTheSameAByteOrAWordAtATime) {
    std::mt19937 rng(29);
    // Limits of whole words and of every remainder, up to the longest match.
    for (std::uint32_t limit : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 255u, 258u, 318u}) {
        for (std::uint32_t from = 0; from <= std::min(limit, 20u); ++from) {
            // No difference: the match runs to the limit.
            Pair same = equal_buffers(limit, rng);
            EXPECT_EQ(match_length::common_bytes(same.a.get(), same.b.get(), from, limit), limit);
            EXPECT_EQ(match_length::common_words(same.a.get(), same.b.get(), from, limit), limit);
            // The first difference at every place from `from` on (only the
            // first counts: a second one after it changes nothing).
            for (std::uint32_t at = from; at < limit; ++at) {
                Pair p = equal_buffers(limit, rng);
                p.b[at] = static_cast<std::uint8_t>(p.a[at] ^ (1u << (rng() % 8)));
                if (at + 3 < limit) p.b[at + 3] = static_cast<std::uint8_t>(~p.a[at + 3]);
                ASSERT_EQ(match_length::common_bytes(p.a.get(), p.b.get(), from, limit), at)
                    << "limit " << limit << " from " << from;
                ASSERT_EQ(match_length::common_words(p.a.get(), p.b.get(), from, limit), at)
                    << "limit " << limit << " from " << from;
            }
        }
    }
}

TEST(KernelTwins, TheMatchExtensionTrustsTheBytesBeforeFrom) {
    // Bytes before `from` are known equal and never looked at again.
    const std::uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::uint8_t b[] = {9, 9, 9, 4, 5, 6, 7, 8, 9, 10, 11, 0};
    EXPECT_EQ(match_length::common_bytes(a, b, 3, 12), 11u);
    EXPECT_EQ(match_length::common_words(a, b, 3, 12), 11u);
    EXPECT_EQ(match_length::common_length(a, b, 3, 12), 11u);
}

}  // namespace
