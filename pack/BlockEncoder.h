// The block layer of the compression engine: the parse records literals
// and matches in a BlockBuffer, counting symbol frequencies as it goes;
// whenever capacity symbols are buffered (and once at the end) a block is
// sent: three Huffman codes, their code lengths and the symbols, through
// the bit writer. Methods 1 and 2 send match lengths in the direct form,
// 3 and 4 in the coded form; 1 and 3 use 16 distance codes, 2 and 4 use 31.
// The distance and length tables are the decoder's own (StreamTables.h).
// One BlockEncoder belongs to one Packer and owns its buffer, codes and
// bit writer. Inputs are the parse's own records; nothing here is untrusted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/BitWriter.h"
#include "pack/CodeBuilder.h"
#include "pack/MatchFinder.h"
#include "pack/Pack.h"
#include "pack/TableCoding.h"
#include "unpack/StreamTables.h"

// Symbols per block when memory allows (the 14-bit block size field).
constexpr std::uint32_t BLOCK_CAPACITY_MAX = 16383;
// Memory short: the capacity drops in steps of 256 while above this.
constexpr std::uint32_t BLOCK_CAPACITY_FLOOR = 2048;
constexpr std::uint32_t BLOCK_CAPACITY_STEP = 256;

static_assert(BLOCK_CAPACITY_MAX == BLOCK_SYMBOLS_MAX);
static_assert(BLOCK_CAPACITY_FLOOR % BLOCK_CAPACITY_STEP == 0 &&
              (BLOCK_CAPACITY_MAX + 1) % BLOCK_CAPACITY_STEP == 0);

struct BlockBuffer {
    std::uint16_t* symbols = nullptr;   // 0..255 a literal, length + 253 a match
    std::uint16_t* offsets = nullptr;   // distance - 1, one per match
    std::uint32_t capacity = 0;         // 0 until the lists are allocated
    std::uint32_t symbol_count = 0;
    std::uint32_t offset_count = 0;
    std::uint32_t block_left = 0;       // free symbol slots in this block
    bool coded_lengths = true;          // methods 3 and 4
    std::uint16_t litlen_freq[2 * LITLEN_SYMBOLS - 1];     // symbols + inner nodes
    std::uint16_t distance_freq[2 * DIST_SYMBOLS_MAX - 1];
    std::uint16_t precode_freq[2 * PRECODE_SYMBOLS - 1];
    std::uint8_t distance_lookup[WINDOW_SIZE];  // offset -> distance code
    std::uint8_t length_lookup[MAX_MATCH_CODED - MIN_MATCH + 1];  // length - 3 -> length code (coded form)
};

// Codes of the current block.
struct BlockCodes {
    std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
    std::uint16_t litlen_codes[LITLEN_SYMBOLS];
    std::uint8_t precode_lengths[PRECODE_SYMBOLS];
    std::uint16_t precode_codes[PRECODE_SYMBOLS];
    std::uint8_t distance_lengths[DIST_SYMBOLS_MAX];
    std::uint16_t distance_codes[DIST_SYMBOLS_MAX];
};

class BlockEncoder {
public:
    BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;
    ~BlockEncoder();

    // First use: allocates the two lists of capacity entries, lowering the
    // capacity by 256 while either allocation fails and it is above 2048;
    // false when no pair fits. Later calls keep what was allocated.
    bool allocate_lists(ListAllocator allocate);
    std::uint32_t capacity() const { return block_.capacity; }

    // Per stream: the method's lookups (built again only when its distance
    // set differs from the last one), frequencies cleared, block empty, bit
    // writer started, events for the code builder.
    void start_stream(PackJob& job, int method);

    // Codes and writes the buffered block and empties the buffer.
    void send_block();
    // Ends the current block here: sends it unless it is empty (a full
    // block has already gone out with its last symbol).
    void end_block() {
        if (block_.block_left != block_.capacity) send_block();
    }

    // Ends the current block here with literal/length and distance code
    // lengths the caller chose instead of those of its counts: every
    // symbol of the block has a nonzero length and each code is complete,
    // or has one used symbol (then sent in the single-symbol form). A
    // literal/length code of two or more symbols is sent as `table` says
    // (its pre-code and tokens, which code exactly these lengths).
    void end_block_with(const std::uint8_t* litlen_lengths, const std::uint8_t* distance_lengths,
                        const LitlenTable& table);

    // Ends a stream: sends the last partial block and pads the last byte,
    // unless the output limit was reached; then hands the bytes out.
    void finish_stream();

    bool overflowed() const { return writer_.overflowed(); }

    void record_literal(std::uint8_t b) {
        block_.symbols[block_.symbol_count++] = b;
        ++block_.litlen_freq[b];
        block_check();
    }

    // length 3 up to the method's longest match, offset = distance - 1.
    void record_match(std::uint32_t length, std::uint32_t offset) {
        BlockBuffer& bb = block_;
        const std::uint32_t v = length + 253;
        bb.symbols[bb.symbol_count++] = static_cast<std::uint16_t>(v);
        if (bb.coded_lengths) ++bb.litlen_freq[256 + bb.length_lookup[length - 3]];
        else ++bb.litlen_freq[v < 448 ? v : 448 + (v - 448) / 2];
        bb.offsets[bb.offset_count++] = static_cast<std::uint16_t>(offset);
        ++bb.distance_freq[bb.distance_lookup[offset]];
        block_check();
    }

private:
    void block_check() {
        if (--block_.block_left == 0) send_block();
    }
    void build_distance_lookup(DistanceSet set);
    void build_length_lookup();
    void clear_frequencies();
    void start_block();
    void count_precode_freq();
    void write_litlen_lengths();
    void send_litlen_lengths();
    void write_short_lengths(const std::uint8_t* lengths, int nn, unsigned count_bits, int special);
    void send_litlen_symbol(std::uint32_t s);
    void emit_distance(std::uint32_t offset);
    void emit_symbol_direct(std::uint32_t v);
    void emit_symbol_coded(std::uint32_t v);
    template <void (BlockEncoder::*emit_symbol)(std::uint32_t)> void emit_symbols();
    void send_code_tables();
    void send_given_tables(const std::uint8_t* litlen_lengths, const std::uint8_t* distance_lengths,
                           const LitlenTable& table);
    void send_symbols();

    BlockBuffer block_;
    BlockCodes codes_;
    BitWriter writer_;
    CodeBuilder builder_;
    DistanceSet dist_{nullptr, nullptr, 0};   // the set the distance lookup was built from
};
