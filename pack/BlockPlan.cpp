// Block sizes and boundaries (see BlockPlan.h). Relies on the code
// builder and the length coding walks.
#include "pack/BlockPlan.h"

#include <algorithm>
#include <cmath>

#include "pack/LengthCoding.h"
#include "pack/VectorKernels.h"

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

static_assert(BlockSizer::SEARCH_SYMBOLS_MAX / 2 <= kernels::SPREAD_HALF_MAX);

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

namespace {

// The shortest path of BlockSizer::priced_lengths over (depth, symbols
// placed, free nodes at that depth), in its steps. Symbol i of the search
// is order[i]: the used symbols in falling order of count, then the
// symbols that may take a length (fills, counted 0: placing one costs its
// price, and fill_saving is taken off at the end). One level of the path
// is kept, as a triangle (row i, i symbols placed, holds free-node counts
// 0 .. u - i), and updated in place from depth to depth; each state keeps
// one bit per depth saying whether its best way in placed a symbol, which
// is all the walk back needs. Rows hold states of the depth `valid` says
// (another is stale), and `low` holds at most their cheapest cost. The
// buffers are the sizer's, sized by storage() and bit_words().
class CodeLengthSearch {
public:
    struct Buffers {
        std::uint32_t* cost;    // storage(u) states
        std::uint64_t* placed;  // bit_words(u) words per depth 0..MAX_CODE_BITS
        std::uint8_t* valid;    // u + 1 rows
        std::uint32_t* low;     // u + 1 rows
    };

    static std::size_t row_of(std::size_t u, std::size_t i) { return i * (u + 1) - i * (i - 1) / 2; }
    static std::size_t storage(std::size_t u) { return row_of(u, u + 1); }
    static std::size_t bit_words(std::size_t u) { return (storage(u) + 63) / 64; }

    CodeLengthSearch(const Buffers& buffers, const std::uint32_t* counts, const std::uint32_t* price,
                     const std::uint16_t* order, int used, std::size_t u, std::uint32_t fill_saving)
        : cost_(buffers.cost), placed_(buffers.placed), valid_(buffers.valid), low_(buffers.low), counts_(counts),
          price_(price), order_(order), used_(used), u_(u), words_(bit_words(u)), fill_saving_(fill_saving) {
        after_[u] = 0;
        for (std::size_t i = u; i-- > 0;)
            after_[i] = after_[i + 1] + (i < static_cast<std::size_t>(used) ? counts[order[i]] : 0);
        least_[MAX_CODE_BITS + 1] = PATH_NONE;
        for (int d = MAX_CODE_BITS; d >= 1; --d) least_[d] = std::min(least_[d + 1], price[d]);
    }

    // The lengths given (of symbols 0..n-1), when they are a complete code
    // of the symbols searched only, bound the search: a state that cannot
    // end below their cost is dropped (with its whole row when that row's
    // cheapest state cannot).
    void bound_by(const std::uint8_t* lengths, int n) {
        std::uint8_t may[LITLEN_SYMBOLS] = {};
        for (std::size_t i = 0; i < u_; ++i) may[order_[i]] = 1;
        std::uint32_t space = 0;
        std::int64_t c = 0;
        for (int s = 0; s < n; ++s) {
            const int len = lengths[s];
            if (len == 0) {
                if (counts_[s] != 0) return;
                continue;
            }
            if (may[s] == 0 || len > MAX_CODE_BITS) return;
            space += 1u << (MAX_CODE_BITS - len);
            c += std::int64_t{counts_[s]} * len + price_[len] - (counts_[s] == 0 ? std::int64_t{fill_saving_} : 0);
        }
        if (space == 1u << MAX_CODE_BITS) bound_ = c;
    }

    // Every depth in turn; false when no complete code was found.
    bool run() {
        start();
        for (int depth = 1; depth <= MAX_CODE_BITS; ++depth) {
            if (depth > 1) spread(depth);
            place(depth);
            take_best(depth);
        }
        return best_ != PATH_NONE;
    }

    // The lengths of the best code found (after run() found one), for
    // symbols 0..n-1; 0 for every symbol without one.
    void lengths_of_best(std::uint8_t* lengths, int n) const {
        std::fill(lengths, lengths + n, 0);
        std::size_t i = best_placed_;
        std::size_t a = 0;
        int depth = best_depth_;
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
    }

private:
    std::size_t row(std::size_t i) const { return row_of(u_, i); }
    bool bit(int depth, std::size_t k) const { return (placed_[depth * words_ + k / 64] >> (k % 64)) & 1u; }
    // No more free nodes at a depth than 2^depth.
    std::size_t reach(int depth) const { return depth < 30 ? std::size_t{1} << depth : u_; }

    // Whether a state of row i at this depth, of cost low or more, can
    // still end below the bound: every symbol not yet placed is counted at
    // the present depth at least, at the least price.
    bool reachable(std::size_t i, int depth, std::uint32_t low) const {
        if (bound_ == INT64_MAX) return true;
        const auto used = static_cast<std::size_t>(used_);
        const auto placed_fills = static_cast<std::int64_t>(i > used ? i - used : 0);
        const auto left_used = static_cast<std::int64_t>(i < used ? used - i : 0);
        const auto left_fills = static_cast<std::int64_t>(u_ - std::max(i, used));
        const std::int64_t gain = std::max<std::int64_t>(0, std::int64_t{fill_saving_} - least_[depth]);
        const std::int64_t lb = std::int64_t{low} - std::int64_t{fill_saving_} * placed_fills +
                                static_cast<std::int64_t>(after_[i]) * depth + left_used * least_[depth] -
                                gain * left_fills;
        return lb <= bound_;
    }

    // Depth 1: nothing placed, two free nodes.
    void start() {
        std::fill_n(placed_, words_ * (MAX_CODE_BITS + 1), 0);
        std::fill_n(valid_, u_ + 1, 0);
        std::fill_n(low_, u_ + 1, PATH_NONE);
        std::fill_n(cost_ + row(0), u_ + 1, PATH_NONE);
        cost_[row(0) + 2] = 0;
        valid_[0] = 1;
        low_[0] = 0;
    }

    // Every free node of the level above becomes two at this depth, in
    // each row still worth going on with.
    void spread(int depth) {
        const std::size_t reach_here = reach(depth);
        for (std::size_t i = 0; i <= u_; ++i) {
            if (valid_[i] != depth - 1 || !reachable(i, depth, low_[i])) continue;
            valid_[i] = static_cast<std::uint8_t>(depth);
            const std::size_t top = std::min(u_ - i, reach_here);
            // (top is within reach, so its half is within the level above's.)
            kernels::spread_nodes(cost_ + row(i), top / 2, top, PATH_NONE);
        }
    }

    // One more symbol placed at this depth, each taking a free node: from
    // each row into the next.
    void place(int depth) {
        const std::size_t reach_here = reach(depth);
        std::uint64_t* const bits_here = placed_ + depth * words_;
        for (std::size_t i = 0; i < u_; ++i) {
            if (valid_[i] != depth || !reachable(i, depth, low_[i])) continue;
            const std::uint32_t step =
                (i < static_cast<std::size_t>(used_) ? counts_[order_[i]] * static_cast<std::uint32_t>(depth) : 0) +
                price_[depth];
            const std::uint32_t* const from = cost_ + row(i);
            std::uint32_t* const to = cost_ + row(i + 1) - 1;  // to[a]: a - 1 free nodes
            const std::size_t top = std::min(u_ - i, reach_here);
            if (valid_[i + 1] != depth) {
                std::fill_n(cost_ + row(i + 1), u_ - i, PATH_NONE);
                valid_[i + 1] = static_cast<std::uint8_t>(depth);
                low_[i + 1] = PATH_NONE;
            }
            low_[i + 1] = kernels::relax_row(from, to, 1, top, step, low_[i + 1], bits_here, row(i + 1) - 1);
        }
    }

    // The complete codes at this depth (no free node left, every used
    // symbol placed): the cheapest after the fills' saving is kept.
    void take_best(int depth) {
        for (std::size_t placed = used_; placed <= u_; ++placed) {
            if (valid_[placed] != depth) continue;
            const std::uint32_t v = cost_[row(placed)];
            if (v >= PATH_NONE) continue;
            const std::int64_t net =
                std::int64_t{v} - std::int64_t{fill_saving_} * static_cast<std::int64_t>(placed - used_);
            if (net < best_net_) {
                best_net_ = net;
                best_ = v;
                best_placed_ = placed;
                best_depth_ = depth;
            }
        }
    }

    std::uint32_t* const cost_;
    std::uint64_t* const placed_;
    std::uint8_t* const valid_;
    std::uint32_t* const low_;
    const std::uint32_t* const counts_;
    const std::uint32_t* const price_;
    const std::uint16_t* const order_;
    const int used_;
    const std::size_t u_;
    const std::size_t words_;
    const std::uint32_t fill_saving_;
    std::int64_t bound_ = INT64_MAX;
    // after_[i]: the counts of the symbols from i on; least_[d]: the least
    // price of a length d or more.
    std::uint64_t after_[BlockSizer::SEARCH_SYMBOLS_MAX + 1];
    std::uint32_t least_[MAX_CODE_BITS + 2];
    int best_depth_ = 0;
    std::uint32_t best_ = PATH_NONE;
    std::int64_t best_net_ = INT64_MAX;
    std::size_t best_placed_ = 0;
};

}  // namespace

// The used symbols of counts[0..n-1] into order_, in falling order of
// count (equal counts in symbol order); their number.
int BlockSizer::order_symbols(const std::uint32_t* counts, int n) {
    int used = 0;
    for (int s = 0; s < n; ++s)
        if (counts[s] != 0) order_[used++] = static_cast<std::uint16_t>(s);
    std::stable_sort(order_, order_ + used, [counts](std::uint16_t a, std::uint16_t b) { return counts[a] > counts[b]; });
    return used;
}

// The lengths of least sum of count times length plus price[length] over
// the used symbols: the used symbols in falling order of count take
// lengths that never fall (the cheapest order for any prices that depend
// on the length alone), chosen by a shortest path (CodeLengthSearch).
// False when fewer than two symbols are used, or more than the search is
// sized for (then the code builder's lengths stay).
bool BlockSizer::priced_lengths(const std::uint32_t* counts, int n, const std::uint32_t* price,
                                std::uint8_t* lengths, const std::uint16_t* fills, int fill_count,
                                std::uint32_t fill_saving) {
    const int used = order_symbols(counts, n);
    if (used < 2 || used > SEARCH_SYMBOLS_MAX) return false;
    fill_count = std::min(fill_count, SEARCH_SYMBOLS_MAX - used);
    for (int k = 0; k < fill_count; ++k) order_[used + k] = fills[k];
    const auto u = static_cast<std::size_t>(used + fill_count);
    const std::size_t words = CodeLengthSearch::bit_words(u) * (MAX_CODE_BITS + 1);
    if (path_.size() < CodeLengthSearch::storage(u)) path_.resize(CodeLengthSearch::storage(u));
    if (placed_.size() < words) placed_.resize(words);
    valid_.resize(std::max(valid_.size(), u + 1));
    low_.resize(std::max(low_.size(), u + 1));
    CodeLengthSearch search({path_.data(), placed_.data(), valid_.data(), low_.data()}, counts, price, order_, used,
                            u, fill_saving);
    search.bound_by(lengths, n);
    if (!search.run()) return false;
    search.lengths_of_best(lengths, n);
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
