// The Huffman code builder of the compression engine: from the symbol
// frequencies of one block it builds a prefix code of at most 16 bits per
// symbol, in the canonical form that the decoder rebuilds from the lengths
// alone. The order in which nodes leave the heap and the repair of too deep
// trees are fixed, since the lengths they give are part of the stream.
// Inputs are the encoder's own counts; nothing here is untrusted.
#pragma once
#include <cstdint>

// Longest code the stream format can send.
constexpr int MAX_CODE_BITS = 16;

// n is the alphabet size (at most 511). freq holds 2n - 1 entries: the n
// symbol frequencies (their sum below 65536), then room for the inner
// nodes. Fills lengths[0..n-1] and codes[0..n-1] and returns the root node
// (a value >= n) when at least two symbols are used. Otherwise every length
// is 0, the one used symbol (or 0 when none is) is returned, its code is 0,
// and the caller sends the code in the single-symbol form. A tree deeper
// than 16 levels is flattened, writing "17" to standard error for every
// unit of excess removed.
std::uint16_t build_huffman_code(int n, std::uint16_t* freq, std::uint8_t* lengths,
                                 std::uint16_t* codes);
