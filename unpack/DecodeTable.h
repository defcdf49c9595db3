// Huffman decode tables built from code lengths, and the readers of the
// three code-length lists at the head of every block (pre-code,
// literal/length code, distance code).
//
// A table of 2^table_bits entries decodes a code with one lookup on the
// next table_bits bits. A symbol's entry is its payload (what the decoder
// needs of the symbol: the symbol number itself, or for the literal/length
// and distance codes a literal byte or a base value with its extra-bit
// count, see BlockDecoder.cpp) with the code length in bits 16..20. An entry
// with ENTRY_NODE set is instead the root of the overflow tree of codes
// longer than table_bits: its low 16 bits are an inner node v (numbered
// from the alphabet size), whose children are tree_left[v] (next bit 0) and
// tree_right[v] (next bit 1); tree leaves hold symbol numbers.
//
// The lengths come from untrusted stream data: every list is checked
// (lengths up to 16, runs within the count, symbols within the method's
// alphabet, codes complete) before a table is built, so building and
// decoding stay inside their arrays; a list that fails a check makes its
// reader return false (a damaged stream) and leaves the tables unusable
// until the next block header.
#pragma once
#include <cstdint>

#include "unpack/BitReader.h"
#include "unpack/StreamTables.h"

// Table widths: with 12 bits nearly every literal/length code decodes in
// one lookup, while the table (rebuilt for every block) stays at 4096
// entries; pre-code and distance codes are few and get 8 bits. Longer codes
// walk at most 4 (literal/length) or 8 tree steps.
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

constexpr std::uint32_t ENTRY_VALUE_MASK = 0xFFFF;
constexpr unsigned ENTRY_LENGTH_SHIFT = 16;
constexpr std::uint32_t ENTRY_LENGTH_MASK = 0x1F;
constexpr std::uint32_t ENTRY_NODE = 1u << 31;

// Builds table (2^table_bits entries) for the code given by lengths[0 ..
// alphabet_size-1] (each 0..16), with payload[s] as the payload of symbol s
// (null: the symbol number). The code must be empty (every length 0: each
// lookup then yields symbol 0's payload and consumes nothing) or complete
// (the sum of 2^(16-L) over the used symbols is exactly 65536); anything
// else returns false. The overflow trees go to t.
bool make_decode_table(DecoderTables& t, int alphabet_size, const std::uint8_t* lengths,
                       int table_bits, std::uint32_t* table, const std::uint32_t* payload = nullptr);

// Decodes one code with a table built with the same alphabet size and
// payload (the reader holds at least 16 valid bits), consumes it and
// returns its entry.
inline std::uint32_t decode_entry(BitReader& br, const DecoderTables& t, const std::uint32_t* table,
                                  int table_bits,
                                  std::uint32_t alphabet_size, const std::uint32_t* payload,
                                  const std::uint8_t* lengths) {
    std::uint32_t entry = table[br.peek(table_bits)];
    if (entry & ENTRY_NODE) {
        std::uint32_t v = entry & ENTRY_VALUE_MASK;
        std::uint64_t probe = br.bits << table_bits;
        do {
            v = (probe >> 63) ? t.tree_right[v] : t.tree_left[v];
            probe <<= 1;
        } while (v >= alphabet_size);
        entry = (payload ? payload[v] : v) | static_cast<std::uint32_t>(lengths[v]) << ENTRY_LENGTH_SHIFT;
    }
    br.consume((entry >> ENTRY_LENGTH_SHIFT) & ENTRY_LENGTH_MASK);
    return entry;
}

// The three list readers return false for a damaged list.
// Reads the pre-code lengths (alphabet 19, zero-run field after the third
// length) and builds the short table from them.
bool read_precode_lengths(BitReader& br, DecoderTables& t);
// Reads the distance code lengths for a method with dist_codes codes and
// builds the short table from them with the given payloads.
bool read_distance_lengths(BitReader& br, DecoderTables& t, int dist_codes, const std::uint32_t* payload);
// Reads the literal/length lengths through the pre-code in the short table
// and builds the literal/length table with the given payloads; symbols from
// symbol_limit on are refused (288 for the coded length form, else 511).
bool read_litlen_lengths(BitReader& br, DecoderTables& t, int symbol_limit, const std::uint32_t* payload);
