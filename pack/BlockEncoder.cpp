// Block encoder and the engine's entry (see BlockEncoder.h and Pack.h).
// Relies on the code builder, the bit writer, the match finder and parse,
// and the decoder's constant tables.
#include "pack/BlockEncoder.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "console/Errors.h"
#include "pack/CodeBuilder.h"
#include "pack/MatchFinder.h"
#include "pack/Parse.h"
#include "unpack/StreamTables.h"
#include "unpack/Unpack.h"

BlockBuffer block;
BitWriter writer;

namespace {

constexpr int NO_ZERO_RUN = -1;

// Codes of the current block.
struct BlockCodes {
    std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
    std::uint16_t litlen_codes[LITLEN_SYMBOLS];
    std::uint8_t precode_lengths[PRECODE_SYMBOLS];
    std::uint16_t precode_codes[PRECODE_SYMBOLS];
    std::uint8_t distance_lengths[DIST_SYMBOLS_MAX];
    std::uint16_t distance_codes[DIST_SYMBOLS_MAX];
};
BlockCodes codes;

// The distance tables the lookup was built from.
const std::uint16_t* dist_base = nullptr;
const std::uint8_t* dist_extra = nullptr;
bool length_lookup_built = false;

void build_distance_lookup(const std::uint16_t* base, const std::uint8_t* extra) {
    for (int k = 0; base[k] != WINDOW_SIZE; ++k) {
        const std::uint32_t last = std::min<std::uint32_t>(base[k] + (1u << extra[k]) - 1, WINDOW_SIZE - 1);
        for (std::uint32_t o = base[k]; o <= last; ++o) block.distance_lookup[o] = static_cast<std::uint8_t>(k);
    }
}

void build_length_lookup() {
    for (int k = 0; LEN_BASE[k] != sizeof block.length_lookup; ++k)
        for (std::uint32_t b = LEN_BASE[k]; b < LEN_BASE[k] + (1u << LEN_EXTRA[k]); ++b)
            block.length_lookup[b] = static_cast<std::uint8_t>(k);
}

void clear_frequencies() {
    std::fill(std::begin(block.litlen_freq), std::end(block.litlen_freq), 0);
    std::fill(std::begin(block.distance_freq), std::end(block.distance_freq), 0);
}

void start_block() {
    block.symbol_count = 0;
    block.offset_count = 0;
    block.block_left = block.capacity;
}

int trimmed_count(const std::uint8_t* lengths, int n) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

// Splits the literal/length code lengths into pre-code symbols and their
// extra fields: a length L is symbol L + 2, zero runs use symbols 0, 1
// and 2. The sink either counts the symbols or sends them.
template <class Sink>
void walk_litlen_lengths(int n, Sink& sink) {
    const std::uint8_t* lengths = codes.litlen_lengths;
    for (int i = 0; i < n;) {
        if (lengths[i] != 0) {
            sink.symbol(lengths[i] + 2);
            ++i;
            continue;
        }
        int k = 0;
        while (i + k < n && lengths[i + k] == 0) ++k;
        i += k;
        if (k <= 2) {
            while (k-- > 0) sink.symbol(0);
        } else if (k <= 18) {
            sink.symbol(1);
            sink.bits(4, static_cast<std::uint32_t>(k - 3));
        } else if (k == 19) {
            sink.symbol(0);
            sink.symbol(1);
            sink.bits(4, 15);
        } else {
            sink.symbol(2);
            int m = k - 20;
            for (; m >= 127; m -= 127) sink.bits(7, 127);
            sink.bits(7, static_cast<std::uint32_t>(m));
        }
    }
}

struct PrecodeCounter {
    void symbol(int x) { ++block.precode_freq[x]; }
    void bits(unsigned, std::uint32_t) {}
};

struct PrecodeSender {
    void symbol(int x) { writer.put_bits(codes.precode_lengths[x], codes.precode_codes[x]); }
    void bits(unsigned n, std::uint32_t v) { writer.put_bits(n, v); }
};

void count_precode_freq() {
    std::fill(std::begin(block.precode_freq), std::end(block.precode_freq), 0);
    PrecodeCounter counter;
    walk_litlen_lengths(trimmed_count(codes.litlen_lengths, LITLEN_SYMBOLS), counter);
}

void write_litlen_lengths() {
    const int n = trimmed_count(codes.litlen_lengths, LITLEN_SYMBOLS);
    writer.put_bits(9, static_cast<std::uint32_t>(n));
    PrecodeSender sender;
    walk_litlen_lengths(n, sender);
}

// Lengths in the 3-bit form (7 and more as 111, L - 7 one bits, a zero);
// after the length at index special - 1, a 2-bit count of the zero lengths
// that follow (at most 3), which are then skipped.
void write_short_lengths(const std::uint8_t* lengths, int nn, unsigned count_bits, int special) {
    const int n = trimmed_count(lengths, nn);
    writer.put_bits(count_bits, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const unsigned len = lengths[i];
        if (len <= 6) writer.put_bits(3, len);
        else writer.put_bits(len - 3, (1u << (len - 3)) - 2);
        if (i + 1 == special) {
            int zeros = 0;
            while (zeros < 3 && lengths[special + zeros] == 0) ++zeros;
            writer.put_bits(2, static_cast<std::uint32_t>(zeros));
            i += zeros;
        }
    }
}

void send_litlen_symbol(std::uint32_t s) {
    writer.put_bits(codes.litlen_lengths[s], codes.litlen_codes[s]);
}

void emit_distance(std::uint32_t offset) {
    const std::uint32_t k = block.distance_lookup[offset];
    writer.put_bits(codes.distance_lengths[k], codes.distance_codes[k]);
    if (dist_extra[k] > 0) writer.put_bits(dist_extra[k], offset - dist_base[k]);
}

// Methods 1 and 2: lengths up to 194 are symbols of their own, longer ones
// share a symbol between two lengths and add one bit.
void emit_symbol_direct(std::uint32_t v) {
    if (v < 448) {
        send_litlen_symbol(v);
    } else {
        send_litlen_symbol(448 + (v - 448) / 2);
        writer.put_bits(1, v & 1);
    }
}

// Methods 3 and 4: a length code and its extra bits.
void emit_symbol_coded(std::uint32_t v) {
    if (v < 256) {
        send_litlen_symbol(v);
        return;
    }
    const std::uint32_t b = v - 256;
    const std::uint32_t k = block.length_lookup[b];
    send_litlen_symbol(256 + k);
    if (LEN_EXTRA[k] > 0) writer.put_bits(LEN_EXTRA[k], b - LEN_BASE[k]);
}

template <void (*emit_symbol)(std::uint32_t)>
void emit_symbols() {
    const std::uint16_t* offsets = block.offsets;
    for (std::uint32_t i = 0; i < block.symbol_count; ++i) {
        const std::uint32_t v = block.symbols[i];
        emit_symbol(v);
        if (v >= 256) emit_distance(*offsets++);
        if (writer.overflowed()) return;
    }
}

void send_code_tables() {
    const std::uint16_t r = build_huffman_code(LITLEN_SYMBOLS, block.litlen_freq, codes.litlen_lengths,
                                               codes.litlen_codes);
    writer.put_bits(14, block.litlen_freq[r]);  // the root's count, or the single symbol's: N
    if (r >= LITLEN_SYMBOLS) {
        count_precode_freq();
        const std::uint16_t p = build_huffman_code(PRECODE_SYMBOLS, block.precode_freq, codes.precode_lengths,
                                                   codes.precode_codes);
        if (p >= PRECODE_SYMBOLS) {
            write_short_lengths(codes.precode_lengths, PRECODE_SYMBOLS, 5, 3);
        } else {
            writer.put_bits(5, 0);
            writer.put_bits(5, p);
        }
        write_litlen_lengths();
    } else {
        writer.put_bits(5, 0);
        writer.put_bits(5, 0);
        writer.put_bits(9, 0);
        writer.put_bits(9, r);
    }
    const std::uint16_t d = build_huffman_code(DIST_SYMBOLS_MAX, block.distance_freq, codes.distance_lengths,
                                               codes.distance_codes);
    if (d >= DIST_SYMBOLS_MAX) {
        write_short_lengths(codes.distance_lengths, DIST_SYMBOLS_MAX, 5, NO_ZERO_RUN);
    } else {
        writer.put_bits(5, 0);
        writer.put_bits(5, d);
    }
}

}  // namespace

std::uint16_t* allocate_list(std::size_t entries) {
    return new (std::nothrow) std::uint16_t[entries];
}

void allocate_block_lists(ListAllocator allocate) {
    if (block.capacity != 0) return;
    for (std::uint32_t capacity = BLOCK_CAPACITY_MAX; capacity > BLOCK_CAPACITY_FLOOR;
         capacity -= BLOCK_CAPACITY_STEP) {
        std::uint16_t* symbols = allocate(capacity);
        std::uint16_t* offsets = allocate(capacity);
        if (symbols != nullptr && offsets != nullptr) {
            block.symbols = symbols;
            block.offsets = offsets;
            block.capacity = capacity;
            return;
        }
        delete[] symbols;
        delete[] offsets;
    }
    fatal_error(ERR_OUT_OF_MEMORY);
}

void release_block_lists() {
    delete[] block.symbols;
    delete[] block.offsets;
    block.symbols = nullptr;
    block.offsets = nullptr;
    block.capacity = 0;
}

void prepare_lookups(int method) {
    select_method_tables(method);
    const std::uint16_t* base = current_dist_base();
    if (base != dist_base) {
        dist_base = base;
        dist_extra = current_dist_extra();
        build_distance_lookup(dist_base, dist_extra);
    }
    if (!length_lookup_built) {
        build_length_lookup();
        length_lookup_built = true;
    }
}

void alloc_block_buffers(PackJob& job, int method) {
    allocate_block_lists();
    block.coded_lengths = uses_coded_lengths(method);
    clear_frequencies();
    start_block();
    writer.writer_init(job);
}

void send_block() {
    send_code_tables();
    if (block.coded_lengths) emit_symbols<emit_symbol_coded>();
    else emit_symbols<emit_symbol_direct>();
    writer.emit_completed_bytes();
    // The buffer is emptied even when the output limit cut the block
    // short, so a symbol recorded before the parse stops stays inside it.
    clear_frequencies();
    start_block();
}

void finish_stream() {
    if (writer.overflowed()) return;
    if (block.block_left != block.capacity) send_block();
    writer.pad_to_byte();
}

void pack_stream(PackJob& job, const PackSettings& settings) {
    alloc_hash_chains();
    prepare_lookups(settings.method);
    if (job.size < SMALL_INPUT_LIMIT && uses_coded_lengths(settings.method)) {
        buffer_init(job, settings);
        if (settings.q_variant) parse_buffer_quick();
        else parse_buffer();
    } else {
        ring_init(job, settings);
        if (settings.q_variant) parse_ring_quick(settings);
        else parse_ring(settings);
    }
    finish_stream();
    writer.flush_output();
}
