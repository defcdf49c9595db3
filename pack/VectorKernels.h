// The inner loops of the optimal parse and of the code-length search that
// run four 32-bit lanes at a time on processors with SSE2, each beside its
// scalar twin: the cheapest length over a match's range of lengths
// (OptimalParse.cpp), and the two steps of one depth of the code-length
// search, spreading free nodes to the next depth and relaxing one row of
// states from the last (BlockPlan.cpp). A twin gives the same results as
// its vector form for every input that meets the preconditions written at
// it; the engine tests compare the two on the same inputs.
//
// The engines take the vector forms where the compiler offers SSE2 and the
// build does not ask for the portable kernels only (VAK_SCALAR_KERNELS, a
// build option); the vector forms are still compiled there (given SSE2),
// so that the twins can be compared in either build.
//
// Relies on nothing but its arguments. The inputs are the packer's own
// costs and counts; nothing here is untrusted.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VAK_HAVE_VECTOR_KERNELS 1
#else
#define VAK_HAVE_VECTOR_KERNELS 0
#endif

#if VAK_HAVE_VECTOR_KERNELS && !defined(VAK_SCALAR_KERNELS)
#define VAK_USE_VECTOR_KERNELS 1
#else
#define VAK_USE_VECTOR_KERNELS 0
#endif

namespace kernels {

// ---- The cheapest length of a position's matches ----
//
// The least of length_cost[l] + cost_after[l] + the distance cost over
// the lengths of a position's matches, and the first length that has it.
// Every cost is far below 2^31, so signed compares order them. Ranges come
// in rising order (each after the last one); least_cost() and
// first_length() are asked only once a range was added.

class CheapestLengthScalar {
public:
    // Lengths from..to of one match (from <= to).
    void add(const std::uint32_t* length_cost, const std::uint32_t* cost_after, std::uint32_t dist_cost,
             std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t l = from; l <= to; ++l)
            least_ = std::min(least_, (std::uint64_t{length_cost[l] + cost_after[l] + dist_cost} << 32) | l);
    }
    std::uint32_t least_cost() const { return static_cast<std::uint32_t>(least_ >> 32); }
    std::uint32_t first_length() const { return static_cast<std::uint32_t>(least_); }

private:
    // The cost in the high half and the length in the low one: the least
    // value is the least cost at its first length.
    std::uint64_t least_ = (std::uint64_t{INT32_MAX} << 32) | UINT32_MAX;
};

#if VAK_HAVE_VECTOR_KERNELS
// Four lengths at a time: each lane keeps the first least it sees, lengths
// past a match's last are masked out of the last four, and the lanes are
// ordered by (cost, length) at the end.
class CheapestLengthVector {
public:
    // Reads lengths up to to + 3 of both tables.
    void add(const std::uint32_t* length_cost, const std::uint32_t* cost_after, std::uint32_t dist_cost,
             std::uint32_t from, std::uint32_t to) {
        const __m128i dist = _mm_set1_epi32(static_cast<int>(dist_cost));
        const __m128i four = _mm_set1_epi32(4);
        __m128i at = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(from)), _mm_setr_epi32(0, 1, 2, 3));
        std::uint32_t l = from;
        for (; l + 3 <= to; l += 4, at = _mm_add_epi32(at, four))
            take(at, _mm_add_epi32(costs_at(length_cost, cost_after, l), dist));
        if (l <= to) {
            // Lengths past the match cost INT32_MAX, above every real one.
            const __m128i past = _mm_cmpgt_epi32(at, _mm_set1_epi32(static_cast<int>(to)));
            const __m128i v = _mm_add_epi32(costs_at(length_cost, cost_after, l), dist);
            take(at, _mm_or_si128(_mm_andnot_si128(past, v), _mm_srli_epi32(past, 1)));
        }
    }

    std::uint32_t least_cost() const {
        __m128i m = min_;
        m = lesser(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = lesser(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
    }

    std::uint32_t first_length() const {
        alignas(16) std::uint32_t mins[4];
        alignas(16) std::uint32_t ats[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(mins), min_);
        _mm_store_si128(reinterpret_cast<__m128i*>(ats), at_);
        const std::uint32_t least = least_cost();
        std::uint32_t first = UINT32_MAX;
        for (int k = 0; k < 4; ++k)
            if (mins[k] == least) first = std::min(first, ats[k]);
        return first;
    }

private:
    static __m128i costs_at(const std::uint32_t* length_cost, const std::uint32_t* cost_after, std::uint32_t l) {
        return _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(length_cost + l)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(cost_after + l)));
    }

    // Each lane keeps the first of its least costs.
    void take(__m128i at, __m128i v) {
        const __m128i lower = _mm_cmplt_epi32(v, min_);
        min_ = _mm_or_si128(_mm_and_si128(lower, v), _mm_andnot_si128(lower, min_));
        at_ = _mm_or_si128(_mm_and_si128(lower, at), _mm_andnot_si128(lower, at_));
    }

    static __m128i lesser(__m128i a, __m128i b) {
        const __m128i lower = _mm_cmplt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(lower, a), _mm_andnot_si128(lower, b));
    }

    __m128i min_ = _mm_set1_epi32(INT32_MAX);
    __m128i at_ = _mm_setzero_si128();
};
#endif

#if VAK_USE_VECTOR_KERNELS
using CheapestLength = CheapestLengthVector;
#else
using CheapestLength = CheapestLengthScalar;
#endif

// ---- One depth of the code-length search ----
//
// A row of the search holds one cost per count of free nodes (r[a]: a
// free nodes); `none` marks a state not reached.

// The most counts that one spread moves (its `half`).
constexpr std::size_t SPREAD_HALF_MAX = 160;

// Every free node becomes two one level down: the cost at a free nodes
// (1 <= a <= half) moves to 2a, and every odd place up to top and place 0
// become `none`. Needs 2 * half <= top <= 2 * half + 1.
inline void spread_nodes_scalar(std::uint32_t* r, std::size_t half, std::size_t top, std::uint32_t none) {
    // From the top down, each cost moves to its double before that place
    // is read.
    for (std::size_t a = half; a >= 1; --a) r[2 * a] = r[a];
    for (std::size_t k = 1; k <= top; k += 2) r[k] = none;
    r[0] = none;
}

#if VAK_HAVE_VECTOR_KERNELS
// The same moves four costs at a time, from a copy of the costs that move
// (the copy lets them go up in order). Needs half <= SPREAD_HALF_MAX too.
inline void spread_nodes_vector(std::uint32_t* r, std::size_t half, std::size_t top, std::uint32_t none) {
    std::uint32_t moved[SPREAD_HALF_MAX + 1];
    std::copy(r + 1, r + half + 1, moved + 1);
    const __m128i none4 = _mm_set1_epi32(static_cast<int>(none));
    std::size_t b = 1;
    for (; b + 3 <= half; b += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(moved + b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 2 * b - 1), _mm_unpacklo_epi32(none4, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 2 * b + 3), _mm_unpackhi_epi32(none4, v));
    }
    for (; b <= half; ++b) {
        r[2 * b - 1] = none;
        r[2 * b] = moved[b];
    }
    if (top % 2 == 1) r[top] = none;
    r[0] = none;
}
#endif

inline void spread_nodes(std::uint32_t* r, std::size_t half, std::size_t top, std::uint32_t none) {
#if VAK_USE_VECTOR_KERNELS
    spread_nodes_vector(r, half, top, none);
#else
    spread_nodes_scalar(r, half, top, none);
#endif
}

// One symbol placed at the present depth: for a = first..top, the state
// to[a] takes from[a] + step where that costs no more (costs compare
// unsigned; a state not reached plus a step stays above every real
// cost), and bit k0 + a of `bits` is set for each state so taken. Returns
// the least of `low` and the costs taken. Needs `low` to be at most every
// to[a] on entry (the row's least cost, or less).
inline std::uint32_t relax_row_scalar(const std::uint32_t* from, std::uint32_t* to, std::size_t first,
                                      std::size_t top, std::uint32_t step, std::uint32_t low, std::uint64_t* bits,
                                      std::size_t k0) {
    for (std::size_t a = first; a <= top; ++a) {
        const std::uint32_t v = from[a] + step;
        if (v <= to[a]) {
            to[a] = v;
            low = std::min(low, v);
            const std::size_t k = k0 + a;
            bits[k / 64] |= std::uint64_t{1} << (k % 64);
        }
    }
    return low;
}

#if VAK_HAVE_VECTOR_KERNELS
// The same four states at a time (unsigned compares, by flipping the top
// bit), the last fewer than four through the scalar form. Its least also
// covers the states kept, which by the precondition changes nothing.
inline std::uint32_t relax_row_vector(const std::uint32_t* from, std::uint32_t* to, std::size_t first,
                                      std::size_t top, std::uint32_t step, std::uint32_t low, std::uint64_t* bits,
                                      std::size_t k0) {
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i step4 = _mm_set1_epi32(static_cast<int>(step));
    __m128i low4 = _mm_set1_epi32(static_cast<int>(low));
    std::size_t a = first;
    for (; a + 3 <= top; a += 4) {
        const __m128i v = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + a)), step4);
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + a));
        const __m128i keep = _mm_cmpgt_epi32(_mm_xor_si128(v, flip), _mm_xor_si128(was, flip));
        const __m128i now = _mm_or_si128(_mm_and_si128(keep, was), _mm_andnot_si128(keep, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + a), now);
        const __m128i above = _mm_cmpgt_epi32(_mm_xor_si128(now, flip), _mm_xor_si128(low4, flip));
        low4 = _mm_or_si128(_mm_and_si128(above, low4), _mm_andnot_si128(above, now));
        const auto taken = static_cast<std::uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(keep)) & 0xF);
        const std::size_t k = k0 + a;
        const unsigned shift = k % 64;
        bits[k / 64] |= taken << shift;
        if (shift > 60 && (taken >> (64 - shift)) != 0) bits[k / 64 + 1] |= taken >> (64 - shift);
    }
    alignas(16) std::uint32_t lows[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low4);
    low = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
    return relax_row_scalar(from, to, a, top, step, low, bits, k0);
}
#endif

inline std::uint32_t relax_row(const std::uint32_t* from, std::uint32_t* to, std::size_t first, std::size_t top,
                               std::uint32_t step, std::uint32_t low, std::uint64_t* bits, std::size_t k0) {
#if VAK_USE_VECTOR_KERNELS
    return relax_row_vector(from, to, first, top, step, low, bits, k0);
#else
    return relax_row_scalar(from, to, first, top, step, low, bits, k0);
#endif
}

}  // namespace kernels
