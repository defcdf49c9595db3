// The cost-based parse of the optimal-parsing mode: given, for every
// position of a stretch of input, the matches the match tree found there,
// and a cost for every literal, length and distance, it finds the
// sequence of literals and matches of least total cost over that stretch
// (a shortest path, solved backwards from its end). Costs come from code
// lengths, either estimated from symbol counts (entropy) or the real
// lengths of a block's Huffman codes, so the parse can be repeated with
// the codes its last result would get. Relies on the method's length and
// distance tables.
#pragma once
#include <cstdint>
#include <vector>

#include "pack/MatchTree.h"
#include "unpack/StreamTables.h"

// One literal (length 0, value the byte) or match (value the offset).
struct LzSymbol {
    std::uint16_t length;
    std::uint16_t value;
};

// Costs are in 1/COST_SCALE bits, so that estimated costs keep fractions.
constexpr std::uint32_t COST_SCALE = 16;

// How one method codes lengths and offsets: literal/length symbol and
// extra bits of every length, distance code of every offset. The tables of
// both length forms and both distance sets are built at the first
// set_method, so that switching methods later costs nothing.
class SymbolCoding {
public:
    void set_method(int method);
    int method() const { return method_; }
    int max_match() const { return max_match_; }
    int distance_codes() const { return dist_.codes; }
    // Literal/length symbols the method can send.
    int litlen_alphabet() const { return uses_coded_lengths(method_) ? LITLEN_SYMBOLS_CODED : LITLEN_SYMBOLS; }
    std::uint32_t litlen_of_length(std::uint32_t length) const { return litlen_of_length_[length]; }
    std::uint32_t length_extra(std::uint32_t length) const { return length_extra_[length]; }
    std::uint32_t distance_code(std::uint32_t offset) const { return dist_code_[offset]; }
    std::uint32_t distance_extra(std::uint32_t code) const { return dist_.extra[code]; }
    std::uint32_t litlen_of(const LzSymbol& s) const {
        return s.length == 0 ? s.value : litlen_of_length_[s.length];
    }

private:
    void build_tables();

    int method_ = 0;
    int max_match_ = 0;
    bool built_ = false;
    DistanceSet dist_{nullptr, nullptr, 0};
    const std::uint16_t* litlen_of_length_ = nullptr;
    const std::uint8_t* length_extra_ = nullptr;
    const std::uint8_t* dist_code_ = nullptr;
    // [0]: direct lengths or 16 distance codes; [1]: coded lengths or 31.
    std::uint16_t litlen_tables_[2][MAX_MATCH_CODED + 1] = {};
    std::uint8_t extra_tables_[2][MAX_MATCH_CODED + 1] = {};
    std::uint8_t dist_code_tables_[2][WINDOW_SIZE] = {};
};

// Symbol counts of a stretch of symbols.
struct SymbolCounts {
    std::uint32_t litlen[LITLEN_SYMBOLS];
    std::uint32_t distance[DIST_SYMBOLS_MAX];
    std::uint64_t extra_bits;
    std::uint32_t symbols;
    void clear();
    void add(const LzSymbol& s, const SymbolCoding& coding);
    void add_all(const LzSymbol* begin, const LzSymbol* end, const SymbolCoding& coding);
};

struct CostModel {
    std::uint32_t literal[256];
    // Symbol and extra bits; the three after the longest length pad the
    // parse's vector reads.
    std::uint32_t length[MAX_MATCH_CODED + 4] = {};
    std::uint32_t distance[DIST_SYMBOLS_MAX];    // code and extra bits

    // From per-symbol costs (already scaled) of the literal/length and
    // distance alphabets.
    void set(const SymbolCoding& coding, const std::uint32_t* litlen_cost, const std::uint32_t* distance_cost);
    // Costs of -log2(count / total), unused symbols as if counted once.
    void from_counts(const SymbolCoding& coding, const SymbolCounts& counts);
    // Costs of given code lengths; an unused symbol (length 0) costs
    // unused_bits.
    void from_lengths(const SymbolCoding& coding, const std::uint8_t* litlen_lengths,
                      const std::uint8_t* distance_lengths, std::uint32_t unused_bits);
};

// The matches found at each position of a stretch: for position i, the
// list from first[i] to first[i + 1], lengths rising.
struct MatchCache {
    std::vector<std::uint32_t> first;
    std::vector<TreeMatch> matches;
};

class OptimalParser {
public:
    // Parses positions from..to-1 (relative to the cache's first position;
    // data[i] is the byte at position i) and appends the symbols to out.
    // No match runs past `to`.
    void parse(const std::uint8_t* data, const MatchCache& cache, std::uint32_t from, std::uint32_t to,
               const CostModel& model, const SymbolCoding& coding, std::vector<LzSymbol>& out);

    // The longest match at every position where there is one, else a
    // literal: a first parse to count symbols from, before any costs.
    void longest_first(const std::uint8_t* data, const MatchCache& cache, std::uint32_t from, std::uint32_t to,
                       const SymbolCoding& coding, std::vector<LzSymbol>& out);

    // Takes the memory of a parse of up to `positions` positions at once,
    // so that parses never grow it (no copy, no freed smaller lists left
    // behind); false when it cannot be had.
    bool reserve(std::uint32_t positions);

private:
    std::vector<std::uint32_t> cost_;
    std::vector<LzSymbol> choice_;
};
