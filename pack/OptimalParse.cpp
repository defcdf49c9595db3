// Cost model and backward shortest-path parse (see OptimalParse.h).
// Relies on the decoder's constant tables.
#include "pack/OptimalParse.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The cost of a distance code in a stretch counted without any match, in
// bits: near an even spread over the codes.
constexpr std::uint32_t GUESS_DISTANCE_BITS = 5;

std::uint32_t cost_of_share(std::uint64_t total, std::uint64_t count) {
    const double bits = std::log2(static_cast<double>(total) / static_cast<double>(count));
    return static_cast<std::uint32_t>(bits * COST_SCALE + 0.5);
}

// The least of length_cost[l] + cost_after[l] + the distance cost over
// the lengths of a position's matches, and the first length that has it.
// Every cost is far below 2^31, so signed compares order them. Four
// lengths go at a time where the machine has the vector instructions for
// it: each lane keeps the first least it sees, lengths past a match's
// last are masked out of the last four, and the lanes are ordered by
// (cost, length) at the end.
class CheapestLength {
public:
    // Lengths from..to of one match (from <= to, each range after the
    // last one). Reads lengths up to to + 3 of both tables.
    void add(const std::uint32_t* length_cost, const std::uint32_t* cost_after, std::uint32_t dist_cost,
             std::uint32_t from, std::uint32_t to) {
#if defined(__SSE2__)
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
#else
        for (std::uint32_t l = from; l <= to; ++l)
            least_ = std::min(least_, (std::uint64_t{length_cost[l] + cost_after[l] + dist_cost} << 32) | l);
#endif
    }

    // The least cost added (INT32_MAX when nothing was).
    std::uint32_t least_cost() const {
#if defined(__SSE2__)
        __m128i m = min_;
        m = lesser(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = lesser(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
#else
        return static_cast<std::uint32_t>(least_ >> 32);
#endif
    }

    // The first length that costs least_cost().
    std::uint32_t first_length() const {
#if defined(__SSE2__)
        alignas(16) std::uint32_t mins[4];
        alignas(16) std::uint32_t ats[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(mins), min_);
        _mm_store_si128(reinterpret_cast<__m128i*>(ats), at_);
        const std::uint32_t least = least_cost();
        std::uint32_t first = UINT32_MAX;
        for (int k = 0; k < 4; ++k)
            if (mins[k] == least) first = std::min(first, ats[k]);
        return first;
#else
        return static_cast<std::uint32_t>(least_);
#endif
    }

private:
#if defined(__SSE2__)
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
#else
    std::uint64_t least_ = UINT64_MAX;
#endif
};

}  // namespace

// The parse is built twice where the system picks a function's build by
// the processor at load time: once for the wider vector instructions
// (three-operand forms, fewer copies), once for every x86-64 processor.
// Only GCC takes the clones on a definition alone (others need them on
// every declaration too). Under ThreadSanitizer the load-time choice runs
// before the checker's runtime is ready and the program crashes at start.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define PARSE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PARSE_CLONES
#endif

void SymbolCoding::build_tables() {
    for (std::uint32_t len = MIN_MATCH; len <= MAX_MATCH_CODED; ++len) {
        int k = LEN_CODES - 1;
        while (LEN_BASE[k] > len - MIN_MATCH) --k;
        litlen_tables_[1][len] = static_cast<std::uint16_t>(256 + k);
        extra_tables_[1][len] = LEN_EXTRA[k];
        const std::uint32_t v = std::min<std::uint32_t>(len, MAX_MATCH_DIRECT) + 253;
        litlen_tables_[0][len] = static_cast<std::uint16_t>(
            v < DIRECT_EXTRA_SYMBOL ? v : DIRECT_EXTRA_SYMBOL + (v - DIRECT_EXTRA_SYMBOL) / 2);
        extra_tables_[0][len] = v < DIRECT_EXTRA_SYMBOL ? 0 : 1;
    }
    const DistanceSet sets[2] = {distance_set_of(1), distance_set_of(2)};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < sets[t].codes; ++k)
            for (std::uint32_t o = sets[t].base[k]; o < sets[t].base[k + 1]; ++o)
                dist_code_tables_[t][o] = static_cast<std::uint8_t>(k);
    built_ = true;
}

void SymbolCoding::set_method(int method) {
    if (method == method_) return;
    if (!built_) build_tables();
    method_ = method;
    max_match_ = max_match_of(method);
    dist_ = distance_set_of(method);
    const int form = uses_coded_lengths(method) ? 1 : 0;
    litlen_of_length_ = litlen_tables_[form];
    length_extra_ = extra_tables_[form];
    dist_code_ = dist_code_tables_[dist_.codes == DIST31_CODES ? 1 : 0];
}

void SymbolCounts::clear() {
    std::fill(std::begin(litlen), std::end(litlen), 0);
    std::fill(std::begin(distance), std::end(distance), 0);
    extra_bits = 0;
    symbols = 0;
}

void SymbolCounts::add(const LzSymbol& s, const SymbolCoding& coding) {
    ++symbols;
    if (s.length == 0) {
        ++litlen[s.value];
        return;
    }
    ++litlen[coding.litlen_of_length(s.length)];
    const std::uint32_t code = coding.distance_code(s.value);
    ++distance[code];
    extra_bits += coding.length_extra(s.length) + coding.distance_extra(code);
}

// The same counts as add() for each symbol, without a branch on the kind
// of symbol (literals and matches alternate unpredictably): a literal's
// distance goes to a slot past the real ones, and adds no extra bits.
void SymbolCounts::add_all(const LzSymbol* begin, const LzSymbol* end, const SymbolCoding& coding) {
    std::uint32_t dist[DIST_SYMBOLS_MAX + 1] = {};
    std::uint64_t extra = 0;
    for (const LzSymbol* s = begin; s != end; ++s) {
        // All ones for a match, zero for a literal.
        const std::uint32_t match = 0u - static_cast<std::uint32_t>(s->length != 0);
        const std::uint32_t code = coding.distance_code(s->value);
        ++litlen[(coding.litlen_of_length(s->length) & match) | (s->value & ~match)];
        ++dist[(code & match) | (DIST_SYMBOLS_MAX & ~match)];
        extra += (coding.length_extra(s->length) + coding.distance_extra(code)) & match;
    }
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k) distance[k] += dist[k];
    extra_bits += extra;
    symbols += static_cast<std::uint32_t>(end - begin);
}

void CostModel::set(const SymbolCoding& coding, const std::uint32_t* litlen_cost, const std::uint32_t* distance_cost) {
    for (int b = 0; b < 256; ++b) literal[b] = litlen_cost[b];
    for (std::uint32_t len = MIN_MATCH; len <= MAX_MATCH_CODED; ++len)
        length[len] = litlen_cost[coding.litlen_of_length(len)] + coding.length_extra(len) * COST_SCALE;
    for (int k = 0; k < coding.distance_codes(); ++k)
        distance[k] = distance_cost[k] + coding.distance_extra(static_cast<std::uint32_t>(k)) * COST_SCALE;
}

void CostModel::from_counts(const SymbolCoding& coding, const SymbolCounts& counts) {
    std::uint32_t litlen_cost[LITLEN_SYMBOLS];
    std::uint32_t distance_cost[DIST_SYMBOLS_MAX];
    const std::uint64_t total = counts.symbols;
    std::uint64_t matches = 0;
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k) matches += counts.distance[k];
    for (int s = 0; s < LITLEN_SYMBOLS; ++s)
        litlen_cost[s] = cost_of_share(total + 1, std::max<std::uint32_t>(counts.litlen[s], 1));
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k)
        distance_cost[k] = matches == 0 ? GUESS_DISTANCE_BITS * COST_SCALE
                                        : cost_of_share(matches + 1, std::max<std::uint32_t>(counts.distance[k], 1));
    set(coding, litlen_cost, distance_cost);
}

void CostModel::from_lengths(const SymbolCoding& coding, const std::uint8_t* litlen_lengths,
                             const std::uint8_t* distance_lengths, std::uint32_t unused_bits) {
    std::uint32_t litlen_cost[LITLEN_SYMBOLS];
    std::uint32_t distance_cost[DIST_SYMBOLS_MAX];
    for (int s = 0; s < LITLEN_SYMBOLS; ++s)
        litlen_cost[s] = (litlen_lengths[s] != 0 ? litlen_lengths[s] : unused_bits) * COST_SCALE;
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k)
        distance_cost[k] = (distance_lengths[k] != 0 ? distance_lengths[k] : unused_bits) * COST_SCALE;
    set(coding, litlen_cost, distance_cost);
}

bool OptimalParser::reserve(std::uint32_t positions) {
    try {
        cost_.reserve(std::size_t{positions} + 4);
        choice_.reserve(std::size_t{positions} + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

PARSE_CLONES void OptimalParser::parse(const std::uint8_t* data, const MatchCache& cache, std::uint32_t from, std::uint32_t to,
                          const CostModel& model, const SymbolCoding& coding, std::vector<LzSymbol>& out) {
    const std::uint32_t n = to - from;
    // Three more costs than positions: the vector reads of the last
    // lengths may pass the end (what they read there is masked out).
    cost_.resize(n + 4);
    choice_.resize(n + 1);
    std::uint32_t* const cost = cost_.data();
    LzSymbol* const choice = choice_.data();
    cost[n] = 0;
    const auto max_match = static_cast<std::uint32_t>(coding.max_match());
    std::uint32_t cost_next = 0;  // cost[i + 1], kept out of memory
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint32_t at = from + i;
        std::uint32_t best = cost_next + model.literal[data[at]];
        LzSymbol pick{0, data[at]};
        const std::uint32_t room = std::min(n - i, max_match);
        const TreeMatch* m = cache.matches.data() + cache.first[at];
        const TreeMatch* const end = cache.matches.data() + cache.first[at + 1];
        std::uint32_t len = MIN_MATCH;
        const std::uint32_t* const length_cost = model.length;
        const std::uint32_t* const cost_after = cost + i;
        CheapestLength cheapest;
        for (const TreeMatch* k = m; k != end && len <= room; ++k) {
            const std::uint32_t top = std::min<std::uint32_t>(k->length, room);
            cheapest.add(length_cost, cost_after, model.distance[coding.distance_code(k->offset)], len, top);
            len = top + 1;
        }
        // No range added (no match, or no room for one): the literal.
        const std::uint32_t least = len != MIN_MATCH ? cheapest.least_cost() : UINT32_MAX;
        if (least < best) {
            best = least;
            const auto l = static_cast<std::uint16_t>(cheapest.first_length());
            // The match that reaches the length first is the one whose
            // range holds it.
            while (m->length < l) ++m;
            pick = LzSymbol{l, m->offset};
        }
        cost[i] = best;
        cost_next = best;
        choice[i] = pick;
    }
    for (std::uint32_t i = 0; i < n;) {
        const LzSymbol s = choice[i];
        out.push_back(s);
        i += s.length == 0 ? 1 : s.length;
    }
}

void OptimalParser::longest_first(const std::uint8_t* data, const MatchCache& cache, std::uint32_t from,
                                  std::uint32_t to, const SymbolCoding& coding, std::vector<LzSymbol>& out) {
    const auto max_match = static_cast<std::uint32_t>(coding.max_match());
    for (std::uint32_t at = from; at < to;) {
        const std::uint32_t begin = cache.first[at];
        const std::uint32_t end = cache.first[at + 1];
        const std::uint32_t room = std::min(to - at, max_match);
        if (end != begin && room >= MIN_MATCH) {
            const TreeMatch& m = cache.matches[end - 1];
            const auto len = static_cast<std::uint16_t>(std::min<std::uint32_t>(m.length, room));
            out.push_back(LzSymbol{len, m.offset});
            at += len;
        } else {
            out.push_back(LzSymbol{0, data[at]});
            ++at;
        }
    }
}
