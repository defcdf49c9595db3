// The Huffman code builder of the compression engine: from the symbol
// frequencies of one block it builds a prefix code of at most 16 bits per
// symbol, in the canonical form that the decoder rebuilds from the lengths
// alone. The order in which nodes leave the heap and the repair of too deep
// trees are fixed, since the lengths they give are part of the stream.
// Inputs are the encoder's own counts; nothing here is untrusted. Its
// scratch storage is sized for the largest alphabet and owned by the
// builder; nothing is allocated per block.
#pragma once
#include <cstdint>

#include "unpack/StreamTables.h"

class PackEvents;

// Longest code the stream format can send.
constexpr int MAX_CODE_BITS = MAX_CODE_LENGTH;

class CodeBuilder {
public:
    // Told of every repair of a too deep tree (may stay null).
    PackEvents* events = nullptr;

    // n is the alphabet size (at most 511). freq holds 2n - 1 entries: the
    // n symbol frequencies (their sum below 65536), then room for the inner
    // nodes. Fills lengths[0..n-1] and codes[0..n-1] and returns the root
    // node (a value >= n) when at least two symbols are used. Otherwise
    // every length is 0, the one used symbol (or 0 when none is) is
    // returned, its code is 0, and the caller sends the code in the
    // single-symbol form. A tree deeper than 16 levels is flattened, with
    // events->code_flattened() for every unit of excess removed.
    std::uint16_t build(int n, std::uint16_t* freq, std::uint8_t* lengths, std::uint16_t* codes);

    // The canonical codes of given lengths (a complete code of at most 16
    // bits, or lengths of 0 only where no symbol is coded).
    void codes_from_lengths(int n, const std::uint8_t* lengths, std::uint16_t* codes);

private:
    static constexpr int MAX_ALPHABET = LITLEN_SYMBOLS;
    static constexpr int MAX_NODES = 2 * MAX_ALPHABET - 1;

    void sift_down(int i);
    void count_depths(int node, int depth);
    void limit_lengths(int root, const std::uint16_t* leaf_order, std::uint8_t* lengths);
    void assign_codes(int n, const std::uint8_t* lengths, std::uint16_t* codes);

    int n_ = 0;
    const std::uint16_t* freq_ = nullptr;
    int heap_size_ = 0;
    std::uint16_t heap_[MAX_ALPHABET + 1];   // 1-based
    std::uint16_t left_[MAX_NODES];
    std::uint16_t right_[MAX_NODES];
    std::uint16_t len_count_[MAX_CODE_BITS + 1];
};
