// Block encoder (see BlockEncoder.h). Relies on the code builder, the bit
// writer and the decoder's constant tables.
#include "pack/BlockEncoder.h"

#include "pack/LengthCoding.h"

#include <algorithm>
#include <iterator>
#include <new>

// The length lookup's loop covers every length code.
static_assert(sizeof BlockBuffer::length_lookup == LEN_BASE[LEN_CODES - 1] + (1u << LEN_EXTRA[LEN_CODES - 1]));

std::uint16_t* allocate_list(std::size_t entries) {
    // A failed allocation gives null instead of an exception, which lets allocate_lists try again
    // with a smaller capacity. The destructor releases the lists with delete[], so another
    // allocator has to return memory that fits it.
    return new (std::nothrow) std::uint16_t[entries];
}

BlockEncoder::BlockEncoder() { build_length_lookup(); }

BlockEncoder::~BlockEncoder() {
    delete[] block_.symbols;
    delete[] block_.offsets;
}

void BlockEncoder::build_distance_lookup(DistanceSet set) {
    // A base equal to WINDOW_SIZE ends the set's table. The last offset of a code is capped at
    // WINDOW_SIZE - 1, because a range that reached further would write past distance_lookup.
    for (int k = 0; set.base[k] != WINDOW_SIZE; ++k) {
        const std::uint32_t last = std::min<std::uint32_t>(set.base[k] + (1u << set.extra[k]) - 1, WINDOW_SIZE - 1);
        for (std::uint32_t o = set.base[k]; o <= last; ++o) block_.distance_lookup[o] = static_cast<std::uint8_t>(k);
    }
}

void BlockEncoder::build_length_lookup() {
    for (int k = 0; k < LEN_CODES; ++k)
        for (std::uint32_t b = LEN_BASE[k]; b < LEN_BASE[k] + (1u << LEN_EXTRA[k]); ++b)
            block_.length_lookup[b] = static_cast<std::uint8_t>(k);
}

void BlockEncoder::clear_frequencies() {
    std::fill(std::begin(block_.litlen_freq), std::end(block_.litlen_freq), 0);
    std::fill(std::begin(block_.distance_freq), std::end(block_.distance_freq), 0);
}

void BlockEncoder::start_block() {
    block_.symbol_count = 0;
    block_.offset_count = 0;
    // block_left equal to capacity is the mark of an empty block that end_block, end_block_with
    // and finish_stream test.
    block_.block_left = block_.capacity;
}

namespace {
// The counter and the sender below are driven by the same walk over the lengths, so the pre-code
// is built from just the symbols that are sent later. The counter ignores the extra bits, since
// these go out as plain fields outside the pre-code.
struct PrecodeCounter {
    std::uint16_t* freq;
    void symbol(int x) { ++freq[x]; }
    void bits(unsigned, std::uint32_t) {}
};

struct PrecodeSender {
    BitWriter& writer;
    const BlockCodes& codes;
    void symbol(int x) { writer.put_bits(codes.precode_lengths[x], codes.precode_codes[x]); }
    void bits(unsigned n, std::uint32_t v) { writer.put_bits(n, v); }
};
}  // namespace

void BlockEncoder::count_precode_freq() {
    std::fill(std::begin(block_.precode_freq), std::end(block_.precode_freq), 0);
    PrecodeCounter counter{block_.precode_freq};
    walk_litlen_lengths(codes_.litlen_lengths, trimmed_count(codes_.litlen_lengths, LITLEN_SYMBOLS), counter);
}

void BlockEncoder::write_litlen_lengths() {
    // This has to be the same trimmed count that count_precode_freq used; otherwise the walk could
    // meet a symbol that has no code.
    const int n = trimmed_count(codes_.litlen_lengths, LITLEN_SYMBOLS);
    writer_.put_bits(9, static_cast<std::uint32_t>(n));
    PrecodeSender sender{writer_, codes_};
    walk_litlen_lengths(codes_.litlen_lengths, n, sender);
}

void BlockEncoder::write_short_lengths(const std::uint8_t* lengths, int nn, unsigned count_bits, int special) {
    struct FieldSender {
        BitWriter& writer;
        void bits(unsigned n, std::uint32_t v) { writer.put_bits(n, v); }
    } sender{writer_};
    walk_short_lengths(lengths, nn, count_bits, special, sender);
}

void BlockEncoder::send_litlen_symbol(std::uint32_t s) {
    writer_.put_bits(codes_.litlen_lengths[s], codes_.litlen_codes[s]);
}

void BlockEncoder::emit_distance(std::uint32_t offset) {
    // The code names a range of offsets, and the extra bits give the position inside it, counted
    // from the range's base.
    const std::uint32_t k = block_.distance_lookup[offset];
    writer_.put_bits(codes_.distance_lengths[k], codes_.distance_codes[k]);
    if (dist_.extra[k] > 0) writer_.put_bits(dist_.extra[k], offset - dist_.base[k]);
}

// Methods 1 and 2: lengths up to 194 are symbols of their own, longer ones
// share a symbol between two lengths and add one bit.
void BlockEncoder::emit_symbol_direct(std::uint32_t v) {
    // The mapping must agree with the counting in record_match, or a symbol could be sent that got
    // no code. Length 194 is v 447 and goes out as itself; length 197 is v 450, sent as symbol 449
    // and a 0 bit, and length 198 as symbol 449 and a 1 bit.
    if (v < 448) {
        send_litlen_symbol(v);
    } else {
        send_litlen_symbol(448 + (v - 448) / 2);
        writer_.put_bits(1, v & 1);
    }
}

// Methods 3 and 4: a length code and its extra bits.
void BlockEncoder::emit_symbol_coded(std::uint32_t v) {
    if (v < 256) {
        send_litlen_symbol(v);
        return;
    }
    // v is length + 253, so b is length - 3, the index that length_lookup is built for.
    const std::uint32_t b = v - 256;
    const std::uint32_t k = block_.length_lookup[b];
    send_litlen_symbol(256 + k);
    if (LEN_EXTRA[k] > 0) writer_.put_bits(LEN_EXTRA[k], b - LEN_BASE[k]);
}

// The length form is a template argument, so it is chosen once per block in send_symbols and not
// tested again for each symbol.
template <void (BlockEncoder::*emit_symbol)(std::uint32_t)>
void BlockEncoder::emit_symbols() {
    const std::uint16_t* offsets = block_.offsets;
    for (std::uint32_t i = 0; i < block_.symbol_count; ++i) {
        const std::uint32_t v = block_.symbols[i];
        (this->*emit_symbol)(v);
        // The offsets list has entries for matches only, in the order they were recorded, so the
        // pointer moves on only when a match is sent.
        if (v >= 256) emit_distance(*offsets++);
        // Once a byte has been dropped the stream is incomplete, and coding the remaining symbols
        // would be wasted work.
        if (writer_.overflowed()) return;
    }
}

// The literal/length code lengths of a block with two or more symbols:
// the pre-code that codes them (its lengths, or its single symbol), then
// the lengths themselves.
void BlockEncoder::send_litlen_lengths() {
    count_precode_freq();
    const std::uint16_t p = builder_.build(PRECODE_SYMBOLS, block_.precode_freq, codes_.precode_lengths,
                                           codes_.precode_codes);
    // The builder returns a root number from PRECODE_SYMBOLS up for a real code, else the one
    // symbol in use. The single form is a count of 0 followed by that symbol.
    if (p >= PRECODE_SYMBOLS) {
        write_short_lengths(codes_.precode_lengths, PRECODE_SYMBOLS, 5, 3);
    } else {
        writer_.put_bits(5, 0);
        writer_.put_bits(5, p);
    }
    write_litlen_lengths();
}

void BlockEncoder::send_code_tables() {
    // litlen_freq has places for the inner nodes behind the symbols, so r is a valid index whether
    // it is a root or a symbol. Building also writes those places, which is one reason the counts
    // are cleared before the next block.
    const std::uint16_t r = builder_.build(LITLEN_SYMBOLS, block_.litlen_freq, codes_.litlen_lengths,
                                               codes_.litlen_codes);
    writer_.put_bits(14, block_.litlen_freq[r]);  // the root's count, or the single symbol's: N
    if (r >= LITLEN_SYMBOLS) {
        send_litlen_lengths();
    } else {
        // Single-symbol form: an empty pre-code with symbol 0, then a length count of 0 and the
        // symbol itself in 9 bits.
        writer_.put_bits(5, 0);
        writer_.put_bits(5, 0);
        writer_.put_bits(9, 0);
        writer_.put_bits(9, r);
    }
    const std::uint16_t d = builder_.build(DIST_SYMBOLS_MAX, block_.distance_freq, codes_.distance_lengths,
                                               codes_.distance_codes);
    if (d >= DIST_SYMBOLS_MAX) {
        write_short_lengths(codes_.distance_lengths, DIST_SYMBOLS_MAX, 5, NO_ZERO_RUN);
    } else {
        writer_.put_bits(5, 0);
        writer_.put_bits(5, d);
    }
}

bool BlockEncoder::allocate_lists(ListAllocator allocate) {
    // A nonzero capacity means both lists exist, so a later call leaves them alone.
    if (block_.capacity != 0) return true;
    // The capacities tried run 16383, 16127 and so on down to 2303; the next step, 2047, is below
    // the floor and ends the loop.
    for (std::uint32_t capacity = BLOCK_CAPACITY_MAX; capacity > BLOCK_CAPACITY_FLOOR;
         capacity -= BLOCK_CAPACITY_STEP) {
        std::uint16_t* symbols = allocate(capacity);
        std::uint16_t* offsets = allocate(capacity);
        if (symbols != nullptr && offsets != nullptr) {
            block_.symbols = symbols;
            block_.offsets = offsets;
            block_.capacity = capacity;
            return true;
        }
        // One of the two may have been allocated. Both are released before the next try, and
        // delete[] accepts null.
        delete[] symbols;
        delete[] offsets;
    }
    return false;
}

void BlockEncoder::start_stream(PackJob& job, int method) {
    const DistanceSet set = distance_set_of(method);
    // The base pointer identifies the distance set, so methods that share one keep the lookup. The
    // length form is set below in any case, because methods with the same distances can differ in
    // it.
    if (set.base != dist_.base) {
        dist_ = set;
        build_distance_lookup(dist_);
    }
    builder_.events = job.events;
    block_.coded_lengths = uses_coded_lengths(method);
    clear_frequencies();
    // This copies the capacity into block_left, so allocate_lists must have succeeded before a
    // stream starts. With a capacity of 0, the first recorded symbol would wrap the countdown
    // instead of ending a block.
    start_block();
    writer_.writer_init(job);
}

void BlockEncoder::send_block() {
    // The tables go first: they are built from the counts that send_symbols clears, and
    // send_symbols needs the codes they leave in codes_.
    send_code_tables();
    send_symbols();
}

void BlockEncoder::end_block_with(const std::uint8_t* litlen_lengths, const std::uint8_t* distance_lengths,
                                  const LitlenTable& table) {
    if (block_.block_left == block_.capacity) return;
    send_given_tables(litlen_lengths, distance_lengths, table);
    send_symbols();
}

// The literal/length lengths go as the given table codes them; a code with
// one used symbol goes in the single-symbol form.
void BlockEncoder::send_given_tables(const std::uint8_t* litlen_lengths, const std::uint8_t* distance_lengths,
                                     const LitlenTable& table) {
    // No tree is built from the counts here, so the block size comes from symbol_count. The
    // capacity is at most 16383, which just fits the 14 bits.
    writer_.put_bits(14, block_.symbol_count);
    std::copy(litlen_lengths, litlen_lengths + LITLEN_SYMBOLS, codes_.litlen_lengths);
    std::copy(distance_lengths, distance_lengths + DIST_SYMBOLS_MAX, codes_.distance_lengths);
    // -1 for a code of its lengths, else the one symbol the block uses
    // (0 when none is).
    const auto single = [](const std::uint8_t* lengths, const std::uint16_t* freq, int n) {
        // The form depends on how many lengths are nonzero, but the symbol is looked up in the
        // counts. If only symbol 65 has a length and it alone was recorded, the result is 65.
        int used = 0;
        for (int k = 0; k < n; ++k) used += lengths[k] != 0;
        if (used >= 2) return -1;
        for (int k = 0; k < n; ++k)
            if (freq[k] != 0) return k;
        return 0;
    };
    const int r = single(codes_.litlen_lengths, block_.litlen_freq, LITLEN_SYMBOLS);
    if (r < 0) {
        builder_.codes_from_lengths(LITLEN_SYMBOLS, codes_.litlen_lengths, codes_.litlen_codes);
        std::copy(std::begin(table.precode_lengths), std::end(table.precode_lengths), codes_.precode_lengths);
        // With a single pre-code symbol the table's lengths are all 0, so its symbols take no
        // bits. The codes must then be 0 too, because put_bits ORs the value in even when the
        // width is 0.
        if (table.precode_single >= 0) std::fill(std::begin(codes_.precode_codes), std::end(codes_.precode_codes), 0);
        else builder_.codes_from_lengths(PRECODE_SYMBOLS, codes_.precode_lengths, codes_.precode_codes);
        PrecodeSender sender{writer_, codes_};
        walk_litlen_table(table, sender);
    } else {
        // The caller may have given the one used symbol a nonzero length. It is cleared because
        // the single form spends no bits per symbol, and a leftover length would put stray bits
        // into the stream.
        std::fill(std::begin(codes_.litlen_lengths), std::end(codes_.litlen_lengths), 0);
        codes_.litlen_codes[r] = 0;
        writer_.put_bits(5, 0);
        writer_.put_bits(5, 0);
        writer_.put_bits(9, 0);
        writer_.put_bits(9, static_cast<std::uint32_t>(r));
    }
    // A block without matches has no distance counts; if fewer than two lengths are given, it is
    // sent as the single symbol 0.
    const int d = single(codes_.distance_lengths, block_.distance_freq, DIST_SYMBOLS_MAX);
    if (d < 0) {
        builder_.codes_from_lengths(DIST_SYMBOLS_MAX, codes_.distance_lengths, codes_.distance_codes);
        write_short_lengths(codes_.distance_lengths, DIST_SYMBOLS_MAX, 5, NO_ZERO_RUN);
    } else {
        std::fill(std::begin(codes_.distance_lengths), std::end(codes_.distance_lengths), 0);
        codes_.distance_codes[d] = 0;
        writer_.put_bits(5, 0);
        writer_.put_bits(5, static_cast<std::uint32_t>(d));
    }
}

void BlockEncoder::send_symbols() {
    if (block_.coded_lengths) emit_symbols<&BlockEncoder::emit_symbol_coded>();
    else emit_symbols<&BlockEncoder::emit_symbol_direct>();
    // Up to 7 bits can stay pending, and the next block continues in the same byte; only
    // finish_stream pads.
    writer_.emit_completed_bytes();
    // The buffer is emptied even when the output limit cut the block
    // short, so a symbol recorded before the parse stops stays inside it.
    clear_frequencies();
    start_block();
}

void BlockEncoder::finish_stream() {
    // The last block or the padding can itself reach the limit, so overflowed() gives its final
    // answer only after this call. The flush runs either way and hands out the bytes accepted
    // before the limit.
    if (!writer_.overflowed()) {
        if (block_.block_left != block_.capacity) send_block();
        writer_.pad_to_byte();
    }
    writer_.flush_output();
}
