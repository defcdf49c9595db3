// Cost model and backward shortest-path parse (see OptimalParse.h).
// Relies on the decoder's constant tables.
#include "pack/OptimalParse.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "pack/VectorKernels.h"

namespace {

// The cost of a distance code in a stretch counted without any match, in
// bits: near an even spread over the codes.
constexpr std::uint32_t GUESS_DISTANCE_BITS = 5;

std::uint32_t cost_of_share(std::uint64_t total, std::uint64_t count) {
    const double bits = std::log2(static_cast<double>(total) / static_cast<double>(count));
    return static_cast<std::uint32_t>(bits * COST_SCALE + 0.5);
}

}  // namespace

// The parse is built twice where the system picks a function's build by
// the processor at load time: once for the wider vector instructions
// (three-operand forms, fewer copies), once for every x86-64 processor.
// Only GCC takes the clones on a definition alone (others need them on
// every declaration too). Under ThreadSanitizer the load-time choice runs
// before the checker's runtime is ready and the program crashes at start.
// A build of the portable kernels only has one build of it.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(VAK_SCALAR_KERNELS)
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
        kernels::CheapestLength cheapest;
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
