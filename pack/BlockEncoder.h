// The block layer of the compression engine: the parse records literals
// and matches in a BlockBuffer, counting symbol frequencies as it goes;
// whenever capacity symbols are buffered (and once at the end) a block is
// sent: three Huffman codes, their code lengths and the symbols, through
// the bit writer. Methods 1 and 2 send match lengths in the direct form,
// 3 and 4 in the coded form; 1 and 3 use 16 distance codes, 2 and 4 use 31.
// The distance and length tables are the decoder's own (StreamTables.h).
// Inputs are the parse's own records; nothing here is untrusted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/BitWriter.h"
#include "pack/Pack.h"

// Symbols per block when memory allows (the 14-bit block size field).
constexpr std::uint32_t BLOCK_CAPACITY_MAX = 16383;
// Memory short: the capacity drops in steps of 256 while above this.
constexpr std::uint32_t BLOCK_CAPACITY_FLOOR = 2048;
constexpr std::uint32_t BLOCK_CAPACITY_STEP = 256;

// Allocates a list of 16-bit entries with new[] (nothrow), or fails with null.
using ListAllocator = std::uint16_t* (*)(std::size_t entries);
std::uint16_t* allocate_list(std::size_t entries);

struct BlockBuffer {
    std::uint16_t* symbols = nullptr;   // 0..255 a literal, length + 253 a match
    std::uint16_t* offsets = nullptr;   // distance - 1, one per match
    std::uint32_t capacity = 0;         // 0 until the lists are allocated
    std::uint32_t symbol_count = 0;
    std::uint32_t offset_count = 0;
    std::uint32_t block_left = 0;       // free symbol slots in this block
    bool coded_lengths = true;          // methods 3 and 4
    std::uint16_t litlen_freq[1021];    // 511 symbols + 510 inner nodes
    std::uint16_t distance_freq[61];    // 31 codes + 30 inner nodes
    std::uint16_t precode_freq[37];     // 19 symbols + 18 inner nodes
    std::uint8_t distance_lookup[32768];  // offset -> distance code
    std::uint8_t length_lookup[384];      // length - 3 -> length code (coded form)
};

extern BlockBuffer block;
extern BitWriter writer;

// First use: allocates the two lists of capacity entries, lowering the
// capacity by 256 while either allocation fails and it is above 2048; error
// 1 when no pair fits. Later calls keep what was allocated.
void allocate_block_lists(ListAllocator allocate = allocate_list);
// Frees the lists; the next stream allocates them again.
void release_block_lists();

// Makes the method's distance tables current and builds the two lookups
// from them (again only when the tables changed).
void prepare_lookups(int method);

// Per stream: lists allocated at first use, frequencies cleared, block
// empty, bit writer started.
void alloc_block_buffers(PackJob& job, int method);

// Codes and writes the buffered block and empties the buffer.
void send_block();

// Ends a stream: sends the last partial block and pads the last byte,
// unless pack_overflow is set.
void finish_stream();

inline void block_check() {
    if (--block.block_left == 0) send_block();
}

inline void record_literal(std::uint8_t b) {
    block.symbols[block.symbol_count++] = b;
    ++block.litlen_freq[b];
    block_check();
}

// length 3..318, offset = distance - 1.
inline void record_match(std::uint32_t length, std::uint32_t offset) {
    BlockBuffer& bb = block;
    const std::uint32_t v = length + 253;
    bb.symbols[bb.symbol_count++] = static_cast<std::uint16_t>(v);
    if (bb.coded_lengths) ++bb.litlen_freq[256 + bb.length_lookup[length - 3]];
    else ++bb.litlen_freq[v < 448 ? v : 448 + (v - 448) / 2];
    bb.offsets[bb.offset_count++] = static_cast<std::uint16_t>(offset);
    ++bb.distance_freq[bb.distance_lookup[offset]];
    block_check();
}
