// Huffman decode tables built from code lengths, and the readers of the
// three code-length lists at the head of every block (pre-code,
// literal/length code, distance code).
//
// A table of 2^table_bits entries decodes a code with one lookup on the
// next table_bits bits. An entry holds a value in its low 16 bits and, for
// a symbol, the symbol's code length in its high 16 bits. A value below the
// alphabet size is a symbol; a value at or above it is an inner node of the
// overflow tree of the codes longer than table_bits, whose children are
// tree_left[v] (next bit 0) and tree_right[v] (next bit 1).
//
// The lengths come from untrusted stream data: every list is checked
// (lengths up to 16, runs within the count, symbols within the method's
// alphabet, codes complete) through require_input with error 30 before a
// table is built, so building and decoding stay inside their arrays.
#pragma once
#include <cstdint>

#include "unpack/BitReader.h"
#include "unpack/StreamTables.h"

constexpr int LITLEN_TABLE_BITS = 12;
constexpr int SHORT_TABLE_BITS = 8;
// Nodes are numbered from the alphabet size; a complete code of n symbols
// has n - 1 inner nodes, so the largest alphabet needs numbers below 1021.
constexpr int TREE_NODES = 2 * LITLEN_SYMBOLS;

struct DecoderTables {
    std::uint32_t litlen_table[1 << LITLEN_TABLE_BITS];
    std::uint32_t short_table[1 << SHORT_TABLE_BITS];   // pre-code, then distance code
    std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
    std::uint8_t short_lengths[DIST_SYMBOLS_MAX];
    std::uint16_t tree_left[TREE_NODES];
    std::uint16_t tree_right[TREE_NODES];
};
extern DecoderTables decoder_tables;

constexpr std::uint32_t ENTRY_VALUE_MASK = 0xFFFF;
constexpr unsigned ENTRY_LENGTH_SHIFT = 16;

// Builds table (2^table_bits entries) for the code given by lengths[0 ..
// alphabet_size-1] (each 0..16). The code must be empty (every length 0:
// each lookup then yields symbol 0 and consumes nothing) or complete (the
// sum of 2^(16-L) over the used symbols is exactly 65536); anything else is
// error 30.
void make_decode_table(int alphabet_size, const std::uint8_t* lengths, int table_bits,
                       std::uint32_t* table);

// Decodes one symbol with a built table (the reader holds at least 16
// valid bits) and consumes its code.
inline std::uint32_t decode_symbol(BitReader& br, const std::uint32_t* table, int table_bits,
                                   std::uint32_t alphabet_size, const std::uint8_t* lengths) {
    std::uint32_t entry = table[br.peek(table_bits)];
    std::uint32_t value = entry & ENTRY_VALUE_MASK;
    if (value < alphabet_size) {
        br.consume(entry >> ENTRY_LENGTH_SHIFT);
        return value;
    }
    std::uint64_t probe = br.bits << table_bits;
    do {
        value = (probe >> 63) ? decoder_tables.tree_right[value] : decoder_tables.tree_left[value];
        probe <<= 1;
    } while (value >= alphabet_size);
    br.consume(lengths[value]);
    return value;
}

// Reads the pre-code lengths (alphabet 19, zero-run field after the third
// length) and builds the short table from them.
void read_precode_lengths(BitReader& br);
// Reads the distance code lengths for a method with dist_codes codes and
// builds the short table from them.
void read_distance_lengths(BitReader& br, int dist_codes);
// Reads the literal/length lengths through the pre-code in the short table
// and builds the literal/length table; symbols from symbol_limit on are
// refused (288 for the coded length form, else 511).
void read_litlen_lengths(BitReader& br, int symbol_limit);
