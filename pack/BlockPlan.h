// Block layout of the optimal-parsing mode: the exact size in bits of a
// stretch of symbols sent as one block (its three codes as the block
// encoder sends them, the literal/length table with the pre-code and the
// zero-run coding planned here, and its symbols), and the choice of
// block boundaries by that size: a stretch is split where two blocks cost
// less than one, and always where it would pass the block capacity.
// Relies on the code builder and the length coding walks that the block
// encoder uses, so that the sizes are those of the stream written. Its
// inputs are the packer's own counts; nothing here is untrusted.
#pragma once
#include <cstdint>
#include <new>
#include <vector>

#include "pack/CodeBuilder.h"
#include "pack/OptimalParse.h"
#include "pack/TableCoding.h"

class BlockSizer {
public:
    // The most used symbols whose code lengths are searched: every code of
    // methods 3 and 4, and nearly every one of methods 1 and 2 (whose
    // alphabet is 511 wide: the search's memory grows with the square).
    static constexpr int SEARCH_SYMBOLS_MAX = 320;
    // What the code-length search holds at most: one level of its path
    // and a bit per state and depth.
    static constexpr std::size_t SEARCH_STATES = std::size_t{SEARCH_SYMBOLS_MAX + 1} * (SEARCH_SYMBOLS_MAX + 2) / 2;
    static constexpr std::size_t SEARCH_MEMORY =
        SEARCH_STATES * sizeof(std::uint32_t) + (SEARCH_STATES + 63) / 64 * 8 * (MAX_CODE_BITS + 1);
    static_assert(SEARCH_SYMBOLS_MAX >= LITLEN_SYMBOLS_CODED);

    // Bits of the counted symbols sent as one block. Counts above what a
    // block can hold are scaled down first, which makes the figure an
    // estimate for such stretches (only ever compared while splitting).
    std::uint64_t bits(const SymbolCounts& counts, const SymbolCoding& coding);

    // The code lengths the block encoder would give the counted block
    // (0 for unused symbols and for codes of the single-symbol form).
    void lengths(const SymbolCounts& counts, const SymbolCoding& coding, std::uint8_t* litlen_lengths,
                 std::uint8_t* distance_lengths);

    // The code lengths of least total size for the counted block, and that
    // size in bits: the code builder's, or (when priced) lengths chosen for
    // the least sum of symbol bits and table bits if those are smaller.
    // The table of the literal/length code costs what its pre-code makes
    // of each length, so equal lengths are cheap there, which the code
    // builder does not see; an unused symbol in a short gap between used
    // ones may take a length where that costs less than its zero; a flat
    // code is tried too. The search costs a good deal more than a code
    // build, so the stream loop prices only the codes it sends. Either way
    // the literal/length table is planned for its least bits (table()).
    std::uint64_t best_lengths(const SymbolCounts& counts, const SymbolCoding& coding,
                               std::uint8_t* litlen_lengths, std::uint8_t* distance_lengths, bool priced);

    // How the literal/length lengths that best_lengths last gave are sent
    // (when two or more of them are used): the block encoder writes this
    // table, so its bits are those counted.
    const LitlenTable& table() const { return best_table_; }

    // Takes the memory of the widest code-length search (SEARCH_MEMORY) at
    // once, so that searches never grow it; false when it cannot be had.
    bool reserve_search() {
        try {
            path_.reserve(SEARCH_STATES);
            placed_.reserve((SEARCH_STATES + 63) / 64 * (MAX_CODE_BITS + 1));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

private:
    std::uint32_t build_litlen(const SymbolCounts& counts, int alphabet);
    std::uint32_t build_distance(const SymbolCounts& counts);
    // fills: unused symbols that may take a length too (the longest), each
    // saving fill_saving bits of the table when it does. The lengths given
    // bound the search when they are a complete code.
    bool priced_lengths(const std::uint32_t* counts, int n, const std::uint32_t* price, std::uint8_t* lengths,
                        const std::uint16_t* fills = nullptr, int fill_count = 0, std::uint32_t fill_saving = 0);
    // The used symbols of counts[0..n-1] into order_, most counted first;
    // their number.
    int order_symbols(const std::uint32_t* counts, int n);
    // Bits of the literal/length (or distance) table and symbols with the
    // lengths last built; the literal/length table's plan goes to table_.
    std::uint64_t litlen_bits(const SymbolCounts& counts);
    // The cheapest table found for lengths[0..n-1] (n of them sent), in t,
    // and its bits: pre-code, count and tokens.
    std::uint64_t plan_table(const std::uint8_t* lengths, int n, LitlenTable& t);
    // The pre-code of least bits for the tokens of t, and the table's bits.
    std::uint64_t choose_precode(LitlenTable& t);
    // The tokens of lengths[0..n-1] with the zero runs coded greedily, or
    // coded for the least bits with the given pre-code symbol costs.
    static void greedy_tokens(const std::uint8_t* lengths, int n, LitlenTable& t);
    void priced_tokens(const std::uint8_t* lengths, int n, const std::uint32_t* cost, LitlenTable& t);
    // Lengths of one value for a stretch of 2^L symbols holding every used
    // one (a flat code), in litlen_lengths_; false when none fits.
    bool flat_lengths(const SymbolCounts& counts, int alphabet);
    // The unused symbols of counts[0..n-1] in runs of one or two between
    // used ones, into gaps; their number.
    static int short_gaps(const std::uint32_t* counts, int n, std::uint16_t* gaps);
    std::uint64_t distance_bits(const SymbolCounts& counts);

    CodeBuilder builder_;
    std::uint16_t litlen_freq_[2 * LITLEN_SYMBOLS - 1];
    std::uint16_t distance_freq_[2 * DIST_SYMBOLS_MAX - 1];
    std::uint8_t litlen_lengths_[LITLEN_SYMBOLS];
    std::uint8_t distance_lengths_[DIST_SYMBOLS_MAX];
    LitlenTable table_;
    LitlenTable trial_table_;
    LitlenTable best_table_;
    std::uint32_t run_cost_[LITLEN_SYMBOLS + 1];   // priced_tokens: cheapest run of j zeros
    std::uint8_t run_step_[LITLEN_SYMBOLS + 1];    // and its last token's zeros (symbol 0 or 1)
    std::uint16_t codes_[LITLEN_SYMBOLS];
    double scale_ = 1.0;
    std::uint16_t order_[LITLEN_SYMBOLS];
    std::uint16_t fills_[LITLEN_SYMBOLS];
    // The buffers of priced_lengths' search: one level of its path, one
    // bit per state and depth, the depth of each row's states and their
    // least cost (or less).
    std::vector<std::uint32_t> path_;
    std::vector<std::uint64_t> placed_;
    std::vector<std::uint8_t> valid_;
    std::vector<std::uint32_t> low_;
};

class BlockSplitter {
public:
    // Ends of the blocks (symbol indices, the last one symbols.size()) of
    // the symbols, none holding more than capacity symbols.
    void split(const std::vector<LzSymbol>& symbols, std::uint32_t capacity, const SymbolCoding& coding,
               BlockSizer& sizer, std::vector<std::uint32_t>& ends);

private:
    void split_range(std::uint32_t lo, std::uint32_t hi, std::uint64_t whole_bits, int depth);
    std::uint64_t bits_of(std::uint32_t lo, std::uint32_t hi);
    // The best point among `tries` evenly spread over (lo, hi) when lo..hi
    // is split in two there, by the estimate, with its estimate in
    // best_bits; lo when none.
    std::uint32_t best_point(std::uint32_t lo, std::uint32_t hi, std::uint32_t from, std::uint32_t to, int tries,
                             double& best_bits);

    // An estimate of the bits of counts sent as one block, for ranking
    // the candidate points: the entropy of its symbols, their extra bits
    // and a fixed price per used symbol for its code length.
    double estimate(const SymbolCounts& counts);
    double entropy_bits(const std::uint32_t* counts, int n);

    const std::vector<LzSymbol>* symbols_ = nullptr;
    // c * log2(c) for every count c below its size, built at first use.
    std::vector<float> c_log_c_;
    const SymbolCoding* coding_ = nullptr;
    BlockSizer* sizer_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::vector<std::uint32_t>* ends_ = nullptr;
    SymbolCounts left_;
    SymbolCounts whole_;
    SymbolCounts right_;
};
