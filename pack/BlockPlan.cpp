// Block sizes and boundaries (see BlockPlan.h). Relies on the code
// builder and the length coding walks.
#include "pack/BlockPlan.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pack/LengthCoding.h"

namespace {

// Points tried when a stretch is split: first spread over all of it, then
// as many again around the best of them, ranked by the estimate. More
// points find better cuts at a cost that grows with them (every try
// estimates two blocks); beyond these, the corpus gained nothing.
constexpr int COARSE_TRIES = 9;
constexpr int FINE_TRIES = 9;
// Stretches shorter than this are not split for size alone: the savings
// left there do not pay for the search.
constexpr std::uint32_t MIN_SPLIT_SYMBOLS = 256;
// The price of one used symbol's code length in the estimate, in bits:
// about what the code-length tables of a typical block spend per symbol.
constexpr double TABLE_BITS_PER_SYMBOL = 4.5;
// The fixed part of a block in the estimate: its count and the heads of
// its three tables.
constexpr double BLOCK_HEAD_BITS = 14 + 5 + 9 + 5 + 60;
// Counts below this take c * log2(c) from a table; larger ones compute it
// (rarer the larger they are: most counts of a block are small).
constexpr std::uint32_t C_LOG_C_TABLE = 1u << 12;
// A split must save more than this many bits to be taken.
constexpr std::uint64_t MIN_SAVING_BITS = 16;
// Rounds of pricing the literal/length lengths by the last pre-code: the
// first finds most of the saving, the later ones follow the pre-code as
// it changes (they stop as soon as one does not pay).
constexpr int PRICED_ROUNDS = 6;
// The starts of the priced search beside the code builder's pre-code:
// one price for every length and zero, and prices that favour lengths of
// 8 and 9 bits (index: the length).
constexpr int PRICED_STARTS = 3;
constexpr std::uint32_t EVEN_PRICE_BITS = 3;
constexpr std::uint32_t BAND_PRICE_BITS[MAX_CODE_BITS + 1] = {0, 6, 6, 6, 6, 6, 6, 6, 1, 1, 4, 4, 4, 4, 4, 4, 4};
// Price of a length that the pre-code does not hold yet, in bits.
constexpr std::uint32_t NEW_PRECODE_SYMBOL_BITS = 7;
// Rounds of coding the zero runs for the last pre-code and choosing the
// pre-code again.
constexpr int TABLE_ROUNDS = 4;
constexpr std::uint32_t PATH_NONE = UINT32_MAX / 2;
// The largest total that the code builder takes (its counts are 16 bits).
constexpr std::uint32_t BUILDER_TOTAL_MAX = 65535;
static_assert(BLOCK_SYMBOLS_MAX <= BUILDER_TOTAL_MAX);

struct BitCounter {
    const std::uint8_t* precode_lengths = nullptr;
    std::uint64_t n = 0;
    void symbol(int x) { n += precode_lengths[x]; }
    void bits(unsigned width, std::uint32_t) { n += width; }
};

}  // namespace

std::uint32_t BlockSizer::build_litlen(const SymbolCounts& counts, int alphabet) {
    scale_ = counts.symbols > BUILDER_TOTAL_MAX ? static_cast<double>(BUILDER_TOTAL_MAX) / counts.symbols : 1.0;
    for (int s = 0; s < alphabet; ++s) {
        std::uint32_t f = counts.litlen[s];
        if (scale_ < 1.0 && f != 0) f = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(f * scale_));
        litlen_freq_[s] = static_cast<std::uint16_t>(f);
    }
    // Symbols past the alphabet in use are never counted: building over
    // the used part gives the same lengths, sooner.
    std::fill(litlen_lengths_ + alphabet, litlen_lengths_ + LITLEN_SYMBOLS, 0);
    const std::uint32_t r = builder_.build(alphabet, litlen_freq_, litlen_lengths_, codes_);
    // A root is numbered from the alphabet size; a real code is what counts.
    return r >= static_cast<std::uint32_t>(alphabet) ? LITLEN_SYMBOLS : r;
}

std::uint32_t BlockSizer::build_distance(const SymbolCounts& counts) {
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k) {
        std::uint32_t f = counts.distance[k];
        if (scale_ < 1.0 && f != 0) f = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(f * scale_));
        distance_freq_[k] = static_cast<std::uint16_t>(f);
    }
    return builder_.build(DIST_SYMBOLS_MAX, distance_freq_, distance_lengths_, codes_);
}

void BlockSizer::greedy_tokens(const std::uint8_t* lengths, int n, LitlenTable& t) {
    struct Tokens {
        LitlenTable& t;
        void symbol(int x) {
            t.symbol[t.tokens] = static_cast<std::uint8_t>(x);
            t.zeros[t.tokens++] = x == 0 ? 1 : 0;
        }
        // The run fields follow their symbol: they give its zeros.
        void bits(unsigned width, std::uint32_t v) {
            std::uint16_t& z = t.zeros[t.tokens - 1];
            z = static_cast<std::uint16_t>(width == 4 ? v + 3 : (z == 0 ? 20 : z) + v);
        }
    } sink{t};
    t.count = n;
    t.tokens = 0;
    walk_litlen_lengths(lengths, n, sink);
}

void BlockSizer::priced_tokens(const std::uint8_t* lengths, int n, const std::uint32_t* cost, LitlenTable& t) {
    int longest = 0;
    for (int i = 0; i < n;) {
        int k = 0;
        while (i + k < n && lengths[i + k] == 0) ++k;
        longest = std::max(longest, k);
        i += k == 0 ? 1 : k;
    }
    // Runs of symbols 0 and 1 only, cheapest first; symbol 2 is tried
    // once per run on top of them (two of it never pay for less than a
    // third field of one).
    run_cost_[0] = 0;
    for (int j = 1; j <= longest; ++j) {
        std::uint32_t best = run_cost_[j - 1] + cost[0];
        int step = 1;
        for (int r = 3; r <= std::min(18, j); ++r) {
            const std::uint32_t v = run_cost_[j - r] + cost[1] + 4;
            if (v < best) {
                best = v;
                step = r;
            }
        }
        run_cost_[j] = best;
        run_step_[j] = static_cast<std::uint8_t>(step);
    }
    t.count = n;
    t.tokens = 0;
    const auto put = [&t](int x, int zeros) {
        t.symbol[t.tokens] = static_cast<std::uint8_t>(x);
        t.zeros[t.tokens++] = static_cast<std::uint16_t>(zeros);
    };
    for (int i = 0; i < n;) {
        if (lengths[i] != 0) {
            put(lengths[i] + 2, 0);
            ++i;
            continue;
        }
        int k = 0;
        while (i + k < n && lengths[i + k] == 0) ++k;
        i += k;
        std::uint32_t best = run_cost_[k];
        int long_run = 0;
        for (int r = 20; r <= k; ++r) {
            const std::uint32_t v = cost[2] + 7 * (1 + static_cast<std::uint32_t>(r - 20) / 127) + run_cost_[k - r];
            if (v < best) {
                best = v;
                long_run = r;
            }
        }
        if (long_run != 0) put(2, long_run);
        for (int left = k - long_run; left > 0;) {
            const int step = run_step_[left];
            put(step == 1 ? 0 : 1, step);
            left -= step;
        }
    }
}

std::uint64_t BlockSizer::choose_precode(LitlenTable& t) {
    std::uint32_t freq[PRECODE_SYMBOLS] = {};
    for (int i = 0; i < t.tokens; ++i) ++freq[t.symbol[i]];
    int used = 0;
    int last = 0;
    for (int x = 0; x < PRECODE_SYMBOLS; ++x)
        if (freq[x] != 0) {
            ++used;
            last = x;
        }
    std::fill(std::begin(t.precode_lengths), std::end(t.precode_lengths), 0);
    t.precode_single = -1;
    if (used == 1) {
        t.precode_single = last;
    } else {
        // Each length is sent in the 3-bit form; which places are 0 (and
        // so the count and the zero-run field) follows from the tokens.
        std::uint32_t price[MAX_CODE_BITS + 1] = {};
        for (int len = 1; len <= MAX_CODE_BITS; ++len) price[len] = len <= 6 ? 3 : static_cast<std::uint32_t>(len - 3);
        priced_lengths(freq, PRECODE_SYMBOLS, price, t.precode_lengths);
    }
    BitCounter fields{t.precode_lengths};
    walk_litlen_table(t, fields);
    return fields.n;
}

std::uint64_t BlockSizer::plan_table(const std::uint8_t* lengths, int n, LitlenTable& t) {
    greedy_tokens(lengths, n, t);
    std::uint64_t best = choose_precode(t);
    // The runs coded again for the pre-code of the last try, which is
    // then chosen again for them, while that pays.
    for (int round = 0; round < TABLE_ROUNDS; ++round) {
        std::uint32_t cost[PRECODE_SYMBOLS];
        for (int x = 0; x < PRECODE_SYMBOLS; ++x)
            cost[x] = t.precode_single >= 0 ? (x == t.precode_single ? 0 : NEW_PRECODE_SYMBOL_BITS)
                      : t.precode_lengths[x] != 0 ? t.precode_lengths[x] : NEW_PRECODE_SYMBOL_BITS;
        priced_tokens(lengths, n, cost, trial_table_);
        const std::uint64_t b = choose_precode(trial_table_);
        if (b >= best) break;
        best = b;
        std::swap(t, trial_table_);
    }
    return best;
}

std::uint64_t BlockSizer::litlen_bits(const SymbolCounts& counts) {
    int used = 0;
    for (int s = 0; s < LITLEN_SYMBOLS; ++s) used += litlen_lengths_[s] != 0;
    if (used < 2) return 28;
    std::uint64_t total = plan_table(litlen_lengths_, trimmed_count(litlen_lengths_, LITLEN_SYMBOLS), table_);
    for (int s = 0; s < LITLEN_SYMBOLS; ++s) total += std::uint64_t{counts.litlen[s]} * litlen_lengths_[s];
    return total;
}

std::uint64_t BlockSizer::distance_bits(const SymbolCounts& counts) {
    int used = 0;
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k) used += distance_lengths_[k] != 0;
    if (used < 2) return 10;
    BitCounter fields{nullptr};
    walk_short_lengths(distance_lengths_, DIST_SYMBOLS_MAX, 5, NO_ZERO_RUN, fields);
    std::uint64_t total = fields.n;
    for (int k = 0; k < DIST_SYMBOLS_MAX; ++k) total += std::uint64_t{counts.distance[k]} * distance_lengths_[k];
    return total;
}

std::uint64_t BlockSizer::bits(const SymbolCounts& counts, const SymbolCoding& coding) {
    build_litlen(counts, coding.litlen_alphabet());
    std::uint64_t total = 14 + litlen_bits(counts);
    build_distance(counts);
    total += distance_bits(counts);
    return total + counts.extra_bits;
}

// The lengths of least sum of count times length plus price[length] over
// the used symbols: the used symbols in falling order of count take
// lengths that never fall (the cheapest order for any prices that depend
// on the length alone), chosen by a shortest path over (depth, symbols
// placed, free nodes at that depth). One level of the path is kept, as a
// triangle (no more free nodes than symbols left to place), and updated in
// place from depth to depth; each state keeps one bit per depth saying
// whether its best way in placed a symbol, which is all the walk back
// needs. False when fewer than two symbols are used, or more than the
// search is sized for (then the code builder's lengths stay).
bool BlockSizer::priced_lengths(const std::uint32_t* counts, int n, const std::uint32_t* price,
                                std::uint8_t* lengths, const std::uint16_t* fills, int fill_count,
                                std::uint32_t fill_saving) {
    int used = 0;
    for (int s = 0; s < n; ++s)
        if (counts[s] != 0) order_[used++] = static_cast<std::uint16_t>(s);
    if (used < 2 || used > SEARCH_SYMBOLS_MAX) return false;
    std::stable_sort(order_, order_ + used, [counts](std::uint16_t a, std::uint16_t b) { return counts[a] > counts[b]; });
    // Symbols that may take a length come last, counted 0: placing one
    // costs its price, and the saving is taken off at the end.
    fill_count = std::min(fill_count, SEARCH_SYMBOLS_MAX - used);
    std::copy(fills, fills + fill_count, order_ + used);
    // Row i (symbols placed) holds free-node counts 0 .. u - i.
    const auto u = static_cast<std::size_t>(used + fill_count);
    const auto row = [u](std::size_t i) { return i * (u + 1) - i * (i - 1) / 2; };
    const std::size_t states = row(u + 1);
    if (path_.size() < states) path_.resize(states);
    const std::size_t bit_words = (states + 63) / 64;
    if (placed_.size() < bit_words * (MAX_CODE_BITS + 1)) placed_.resize(bit_words * (MAX_CODE_BITS + 1));
    std::uint32_t* const cost = path_.data();
    std::fill_n(placed_.begin(), bit_words * (MAX_CODE_BITS + 1), 0);
    auto bit = [&](int depth, std::size_t k) -> bool {
        return (placed_[depth * bit_words + k / 64] >> (k % 64)) & 1u;
    };
    // The lengths given, when they are a complete code of the used
    // symbols and fills only, bound the search: a state that cannot end
    // below their cost is dropped (with its whole row when that row's
    // cheapest state cannot). The bound of a state counts every symbol
    // not yet placed at the present depth at least, at the least price.
    std::int64_t bound = INT64_MAX;
    {
        std::uint8_t may[LITLEN_SYMBOLS] = {};
        for (std::size_t i = 0; i < u; ++i) may[order_[i]] = 1;
        std::uint32_t space = 0;
        std::int64_t c = 0;
        bool fits = true;
        for (int s = 0; s < n && fits; ++s) {
            const int len = lengths[s];
            if (len == 0) {
                fits = counts[s] == 0;
                continue;
            }
            fits = may[s] != 0 && len <= MAX_CODE_BITS;
            if (!fits) break;
            space += 1u << (MAX_CODE_BITS - len);
            c += std::int64_t{counts[s]} * len + price[len] - (counts[s] == 0 ? std::int64_t{fill_saving} : 0);
        }
        if (fits && space == 1u << MAX_CODE_BITS) bound = c;
    }
    // after[i]: the counts of the symbols from i on; least[d]: the least
    // price of a length d or more.
    std::uint64_t after[SEARCH_SYMBOLS_MAX + 1];
    after[u] = 0;
    for (std::size_t i = u; i-- > 0;) after[i] = after[i + 1] + (i < static_cast<std::size_t>(used) ? counts[order_[i]] : 0);
    std::uint32_t least[MAX_CODE_BITS + 2];
    least[MAX_CODE_BITS + 1] = PATH_NONE;
    for (int d = MAX_CODE_BITS; d >= 1; --d) least[d] = std::min(least[d + 1], price[d]);
    const auto reachable = [&](std::size_t i, int depth, std::uint32_t low) {
        if (bound == INT64_MAX) return true;
        const auto placed_fills = static_cast<std::int64_t>(i > static_cast<std::size_t>(used) ? i - used : 0);
        const auto left_used = static_cast<std::int64_t>(i < static_cast<std::size_t>(used) ? used - i : 0);
        const auto left_fills = static_cast<std::int64_t>(u - std::max(i, static_cast<std::size_t>(used)));
        const std::int64_t gain = std::max<std::int64_t>(0, std::int64_t{fill_saving} - least[depth]);
        const std::int64_t lb = std::int64_t{low} - std::int64_t{fill_saving} * placed_fills +
                                static_cast<std::int64_t>(after[i]) * depth + left_used * least[depth] -
                                gain * left_fills;
        return lb <= bound;
    };
    // Rows hold states of the depth valid_ says (another is stale), and
    // low_ holds at most their cheapest cost.
    valid_.assign(u + 1, 0);
    low_.assign(u + 1, PATH_NONE);
    std::fill_n(cost + row(0), u + 1, PATH_NONE);
    cost[row(0) + 2] = 0;
    valid_[0] = 1;
    low_[0] = 0;
    int best_depth = 0;
    std::uint32_t best = PATH_NONE;
    std::int64_t best_net = INT64_MAX;
    std::size_t best_placed = u;
    for (int depth = 1; depth <= MAX_CODE_BITS; ++depth) {
        // No more free nodes at a depth than 2^depth.
        const std::size_t reach = depth < 30 ? std::size_t{1} << depth : u;
        if (depth > 1) {
            // Every free node of the level above becomes two here: from
            // the top down, each count moves to its double before that
            // place is read, and the odd counts are left empty.
            const std::size_t above = reach / 2;
            for (std::size_t i = 0; i <= u; ++i) {
                if (valid_[i] != depth - 1 || !reachable(i, depth, low_[i])) continue;
                valid_[i] = static_cast<std::uint8_t>(depth);
                std::uint32_t* const r = cost + row(i);
                const std::size_t top = std::min(u - i, reach);
                std::size_t a = std::min(top / 2, above);
#if defined(__SSE2__)
                // The same moves four counts at a time, from a copy of the
                // counts that move (the copy lets them go up in order).
                std::uint32_t moved[SEARCH_SYMBOLS_MAX / 2 + 1];
                std::copy(r + 1, r + a + 1, moved + 1);
                const __m128i none = _mm_set1_epi32(static_cast<int>(PATH_NONE));
                std::size_t b = 1;
                for (; b + 3 <= a; b += 4) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(moved + b));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 2 * b - 1), _mm_unpacklo_epi32(none, v));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 2 * b + 3), _mm_unpackhi_epi32(none, v));
                }
                for (; b <= a; ++b) {
                    r[2 * b - 1] = PATH_NONE;
                    r[2 * b] = moved[b];
                }
                if (top % 2 == 1) r[top] = PATH_NONE;
#else
                for (; a >= 1; --a) r[2 * a] = r[a];
                for (std::size_t k = 1; k <= top; k += 2) r[k] = PATH_NONE;
#endif
                r[0] = PATH_NONE;
            }
        }
        std::uint64_t* const bits_here = placed_.data() + depth * bit_words;
        for (std::size_t i = 0; i < u; ++i) {
            if (valid_[i] != depth || !reachable(i, depth, low_[i])) continue;
            const std::uint32_t step =
                (i < static_cast<std::size_t>(used) ? counts[order_[i]] * static_cast<std::uint32_t>(depth) : 0) +
                price[depth];
            const std::uint32_t* const from = cost + row(i);
            std::uint32_t* const to = cost + row(i + 1) - 1;  // to[a]: a - 1 free nodes
            const std::size_t top = std::min(u - i, reach);
            if (valid_[i + 1] != depth) {
                std::fill_n(cost + row(i + 1), u - i, PATH_NONE);
                valid_[i + 1] = static_cast<std::uint8_t>(depth);
                low_[i + 1] = PATH_NONE;
            }
            const std::size_t k0 = row(i + 1) - 1;
            std::uint32_t low = low_[i + 1];
            std::size_t a = 1;
#if defined(__SSE2__)
            // Four states at a time: the same minimum and the same bits as
            // the loop below (unsigned compares, by flipping the top bit).
            const __m128i flip = _mm_set1_epi32(INT32_MIN);
            const __m128i step4 = _mm_set1_epi32(static_cast<int>(step));
            __m128i low4 = _mm_set1_epi32(static_cast<int>(low));
            for (; a + 3 <= top; a += 4) {
                const __m128i v = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + a)), step4);
                const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + a));
                const __m128i keep = _mm_cmpgt_epi32(_mm_xor_si128(v, flip), _mm_xor_si128(was, flip));
                const __m128i now = _mm_or_si128(_mm_and_si128(keep, was), _mm_andnot_si128(keep, v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + a), now);
                // The row's least cost, over the states written or kept.
                const __m128i above = _mm_cmpgt_epi32(_mm_xor_si128(now, flip), _mm_xor_si128(low4, flip));
                low4 = _mm_or_si128(_mm_and_si128(above, low4), _mm_andnot_si128(above, now));
                const auto taken = static_cast<std::uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(keep)) & 0xF);
                const std::size_t k = k0 + a;
                const unsigned shift = k % 64;
                bits_here[k / 64] |= taken << shift;
                if (shift > 60 && (taken >> (64 - shift)) != 0) bits_here[k / 64 + 1] |= taken >> (64 - shift);
            }
            alignas(16) std::uint32_t lows[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lows), low4);
            low = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
#endif
            for (; a <= top; ++a) {
                // PATH_NONE plus a step stays above every real cost.
                const std::uint32_t v = from[a] + step;
                if (v <= to[a]) {
                    to[a] = v;
                    low = std::min(low, v);
                    const std::size_t k = k0 + a;
                    bits_here[k / 64] |= std::uint64_t{1} << (k % 64);
                }
            }
            low_[i + 1] = low;
        }
        for (std::size_t placed = used; placed <= u; ++placed) {
            if (valid_[placed] != depth) continue;
            const std::uint32_t v = cost[row(placed)];
            if (v >= PATH_NONE) continue;
            const std::int64_t net = std::int64_t{v} - std::int64_t{fill_saving} * static_cast<std::int64_t>(placed - used);
            if (net < best_net) {
                best_net = net;
                best = v;
                best_placed = placed;
                best_depth = depth;
            }
        }
    }
    if (best == PATH_NONE) return false;
    std::fill(lengths, lengths + n, 0);
    std::size_t i = best_placed;
    std::size_t a = 0;
    int depth = best_depth;
    while (i > 0) {
        if (bit(depth, row(i) + a)) {
            lengths[order_[i - 1]] = static_cast<std::uint8_t>(depth);
            --i;
            ++a;
        } else {
            --depth;
            a /= 2;
        }
    }
    return true;
}

// The unused symbols in runs of one or two between used ones.
int BlockSizer::short_gaps(const std::uint32_t* counts, int n, std::uint16_t* gaps) {
    int count = 0;
    int last_used = -1;
    for (int s = 0; s < n; ++s) {
        if (counts[s] == 0) continue;
        const int run = s - last_used - 1;
        if (last_used >= 0 && run >= 1 && run <= 2)
            for (int g = last_used + 1; g < s; ++g) gaps[count++] = static_cast<std::uint16_t>(g);
        last_used = s;
    }
    return count;
}

bool BlockSizer::flat_lengths(const SymbolCounts& counts, int alphabet) {
    int low = -1;
    int high = -1;
    for (int s = 0; s < alphabet; ++s)
        if (counts.litlen[s] != 0) {
            if (low < 0) low = s;
            high = s;
        }
    if (low == high) return false;
    int bits = 1;
    while ((1 << bits) < high - low + 1) ++bits;
    const int size = 1 << bits;
    if (size > alphabet || size > LITLEN_SYMBOLS) return false;
    const int from = std::min(low, alphabet - size);
    std::fill(std::begin(litlen_lengths_), std::end(litlen_lengths_), 0);
    std::fill(litlen_lengths_ + from, litlen_lengths_ + from + size, static_cast<std::uint8_t>(bits));
    return true;
}

std::uint64_t BlockSizer::best_lengths(const SymbolCounts& counts, const SymbolCoding& coding,
                                       std::uint8_t* litlen_lengths, std::uint8_t* distance_lengths, bool priced) {
    build_litlen(counts, coding.litlen_alphabet());
    std::uint64_t best_litlen = litlen_bits(counts);
    std::copy(std::begin(litlen_lengths_), std::end(litlen_lengths_), litlen_lengths);
    std::swap(best_table_, table_);
    // Stretches without matches (or with few symbols) may pay less for a
    // flat code: every length the same, the pre-code in the single-symbol
    // form when the stretch begins at symbol 0. Only for the table sent: a
    // parse that took a flat code for its costs would keep away from the
    // matches it lacks and never find its way back to them.
    if (priced && flat_lengths(counts, coding.litlen_alphabet())) {
        const std::uint64_t l = litlen_bits(counts);
        if (l < best_litlen) {
            best_litlen = l;
            std::copy(std::begin(litlen_lengths_), std::end(litlen_lengths_), litlen_lengths);
            std::swap(best_table_, table_);
        }
    }
    build_distance(counts);
    std::uint64_t best_distance = distance_bits(counts);
    std::copy(std::begin(distance_lengths_), std::end(distance_lengths_), distance_lengths);
    if (!priced) return 14 + best_litlen + best_distance + counts.extra_bits;
    // Literal/length lengths priced by the pre-code of the last try, a few
    // times over (each try gives a new pre-code). The rounds of one start
    // settle near where they began, so they start three times: from the
    // code builder's pre-code, from one price for every length and zero,
    // and from prices that favour lengths of 8 and 9 bits (near-flat
    // codes of the literals, whose tables cost little).
    std::uint32_t price[MAX_CODE_BITS + 1] = {};
    for (int start = 0; start < PRICED_STARTS; ++start) {
        const LitlenTable* last = &best_table_;
        // The best lengths so far bound the search of each start.
        std::copy(litlen_lengths, litlen_lengths + LITLEN_SYMBOLS, litlen_lengths_);
        for (int round = 0; round < PRICED_ROUNDS; ++round) {
            const bool given = start != 0 && round == 0;   // prices of the start, not of a pre-code
            for (int len = 1; len <= MAX_CODE_BITS; ++len) {
                const int x = len + 2;
                if (given) price[len] = start == 1 ? EVEN_PRICE_BITS : BAND_PRICE_BITS[len];
                else if (last->precode_single >= 0) price[len] = x == last->precode_single ? 0 : NEW_PRECODE_SYMBOL_BITS;
                else price[len] = last->precode_lengths[x] != 0 ? last->precode_lengths[x] : NEW_PRECODE_SYMBOL_BITS;
            }
            // A zero length between used ones costs a pre-code symbol 0 of
            // its own: a length for that symbol may cost less.
            int fill_count = 0;
            const std::uint32_t zero_bits = given && start == 1       ? EVEN_PRICE_BITS
                                            : last->precode_single >= 0 ? 0
                                                                        : last->precode_lengths[0];
            if (zero_bits != 0) fill_count = short_gaps(counts.litlen, coding.litlen_alphabet(), fills_);
            if (!priced_lengths(counts.litlen, coding.litlen_alphabet(), price, litlen_lengths_, fills_, fill_count,
                                zero_bits))
                break;
            std::fill(litlen_lengths_ + coding.litlen_alphabet(), litlen_lengths_ + LITLEN_SYMBOLS, 0);
            const std::uint64_t l = litlen_bits(counts);
            last = &table_;
            if (l >= best_litlen) {
                // A start's first try leads the next ones even when it
                // does not pay itself.
                if (given) continue;
                break;
            }
            best_litlen = l;
            std::copy(std::begin(litlen_lengths_), std::end(litlen_lengths_), litlen_lengths);
            best_table_ = table_;
        }
    }
    // Distance lengths are sent in the 3-bit form: their price is fixed.
    for (int len = 1; len <= MAX_CODE_BITS; ++len) price[len] = len <= 6 ? 3 : static_cast<std::uint32_t>(len - 3);
    if (priced_lengths(counts.distance, DIST_SYMBOLS_MAX, price, distance_lengths_)) {
        const std::uint64_t d = distance_bits(counts);
        if (d < best_distance) {
            best_distance = d;
            std::copy(std::begin(distance_lengths_), std::end(distance_lengths_), distance_lengths);
        }
    }
    return 14 + best_litlen + best_distance + counts.extra_bits;
}

void BlockSizer::lengths(const SymbolCounts& counts, const SymbolCoding& coding, std::uint8_t* litlen_lengths,
                         std::uint8_t* distance_lengths) {
    build_litlen(counts, coding.litlen_alphabet());
    std::copy(std::begin(litlen_lengths_), std::end(litlen_lengths_), litlen_lengths);
    build_distance(counts);
    std::copy(std::begin(distance_lengths_), std::end(distance_lengths_), distance_lengths);
}

std::uint64_t BlockSplitter::bits_of(std::uint32_t lo, std::uint32_t hi) {
    whole_.clear();
    whole_.add_all(symbols_->data() + lo, symbols_->data() + hi, *coding_);
    return sizer_->bits(whole_, *coding_);
}

double BlockSplitter::entropy_bits(const std::uint32_t* counts, int n) {
    std::uint64_t total = 0;
    double sum = 0;
    int used = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint32_t c = counts[k];
        if (c == 0) continue;
        total += c;
        ++used;
        sum += c < C_LOG_C_TABLE ? c_log_c_[c] : c * std::log2(static_cast<double>(c));
    }
    if (used < 2) return 0;
    const double t = static_cast<double>(total);
    return t * std::log2(t) - sum + used * TABLE_BITS_PER_SYMBOL;
}

double BlockSplitter::estimate(const SymbolCounts& counts) {
    return BLOCK_HEAD_BITS + entropy_bits(counts.litlen, LITLEN_SYMBOLS) +
           entropy_bits(counts.distance, DIST_SYMBOLS_MAX) + static_cast<double>(counts.extra_bits);
}

std::uint32_t BlockSplitter::best_point(std::uint32_t lo, std::uint32_t hi, std::uint32_t from, std::uint32_t to,
                                        int tries, double& best_bits) {
    const LzSymbol* const s = symbols_->data();
    // whole_ holds the counts of lo..hi; left_ grows from lo.
    left_.clear();
    left_.add_all(s + lo, s + from, *coding_);
    std::uint32_t at = from;
    std::uint32_t best = lo;  // none yet
    best_bits = HUGE_VAL;
    for (int t = 1; t <= tries; ++t) {
        const std::uint32_t point = from + static_cast<std::uint32_t>((std::uint64_t{to - from} * t) / (tries + 1));
        if (point <= lo || point >= hi) continue;
        left_.add_all(s + at, s + point, *coding_);
        at = point;
        right_ = whole_;
        for (int k = 0; k < LITLEN_SYMBOLS; ++k) right_.litlen[k] -= left_.litlen[k];
        for (int k = 0; k < DIST_SYMBOLS_MAX; ++k) right_.distance[k] -= left_.distance[k];
        right_.extra_bits -= left_.extra_bits;
        right_.symbols -= left_.symbols;
        const double b = estimate(left_) + estimate(right_);
        if (b < best_bits) {
            best_bits = b;
            best = point;
        }
    }
    return best;
}

void BlockSplitter::split_range(std::uint32_t lo, std::uint32_t hi, std::uint64_t whole_bits, int depth) {
    const std::uint32_t n = hi - lo;
    const bool forced = n > capacity_;
    if (!forced && n < 2 * MIN_SPLIT_SYMBOLS) {
        ends_->push_back(hi);
        return;
    }
    whole_.clear();
    whole_.add_all(symbols_->data() + lo, symbols_->data() + hi, *coding_);
    double coarse_bits;
    std::uint32_t point = best_point(lo, hi, lo, hi, COARSE_TRIES, coarse_bits);
    const std::uint32_t step = n / (COARSE_TRIES + 1);
    if (point != lo && step > FINE_TRIES) {
        double fine_bits;
        const std::uint32_t fine = best_point(lo, hi, point - step, point + step, FINE_TRIES, fine_bits);
        if (fine != lo && fine_bits < coarse_bits) point = fine;
    }
    // The point chosen by the estimate is taken only if the exact sizes
    // of the two blocks save bits.
    std::uint64_t left_bits = 0;
    std::uint64_t right_bits = 0;
    if (point != lo) {
        left_bits = bits_of(lo, point);
        right_bits = bits_of(point, hi);
    }
    if (point == lo || (!forced && left_bits + right_bits + MIN_SAVING_BITS >= whole_bits)) {
        if (!forced) {
            ends_->push_back(hi);
            return;
        }
        point = lo + n / 2;
        left_bits = bits_of(lo, point);
        right_bits = bits_of(point, hi);
    }
    split_range(lo, point, left_bits, depth + 1);
    split_range(point, hi, right_bits, depth + 1);
}

void BlockSplitter::split(const std::vector<LzSymbol>& symbols, std::uint32_t capacity, const SymbolCoding& coding,
                          BlockSizer& sizer, std::vector<std::uint32_t>& ends) {
    symbols_ = &symbols;
    coding_ = &coding;
    sizer_ = &sizer;
    capacity_ = capacity;
    ends_ = &ends;
    ends.clear();
    const auto n = static_cast<std::uint32_t>(symbols.size());
    if (n == 0) return;
    if (c_log_c_.empty()) {
        c_log_c_.resize(C_LOG_C_TABLE);
        for (std::uint32_t c = 1; c < C_LOG_C_TABLE; ++c)
            c_log_c_[c] = static_cast<float>(c * std::log2(static_cast<double>(c)));
    }
    split_range(0, n, bits_of(0, n), 0);
}
