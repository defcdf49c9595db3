// The decoder's bit reader: the stream's bits, most significant bit of each
// byte first, taken from an input buffer that is refilled from a ByteInput
// in pieces. Bits are kept left-aligned in a 64-bit word, so one refill
// serves a whole literal/length symbol with its extra bits, distance code
// and distance extra bits (at most 52 bits).
//
// The byte stream it yields is the stream's packed_size bytes, then zero
// bytes for ever. If the input ends before packed_size bytes arrived (a
// truncated archive), each missing byte reads as 0xFF; the entry's CRC
// check reports the damage. The input is never read past packed_size bytes.
// The bytes themselves are untrusted; nothing here interprets them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/ByteIO.h"

// Size of the input buffer: a piece read from the input plus 8 bytes of
// room for the word-wide refill. Larger pieces mean fewer calls into the
// input; 4 KiB keeps the buffer in the first-level cache beside the tables.
constexpr std::size_t INPUT_PIECE = 4096;
constexpr std::size_t INPUT_BUFFER_SIZE = INPUT_PIECE + 8;
extern std::uint8_t input_buffer[INPUT_BUFFER_SIZE];

// Moves the unloaded bytes from next on to the front of the input buffer,
// appends the next piece of the stream and returns the new position of the
// first unloaded byte. Afterwards at least 8 bytes are available.
const std::uint8_t* reload_input(const std::uint8_t* next);

struct BitReader {
    std::uint64_t bits = 0;        // next stream bit in bit 63
    unsigned count = 0;            // valid bits in `bits` (the rest also hold stream bits)
    const std::uint8_t* next = input_buffer + INPUT_BUFFER_SIZE;  // next unloaded byte

    // Guarantees at least REFILL_BITS valid bits.
    static constexpr unsigned REFILL_BITS = 56;

    void refill() {
        if (count >= REFILL_BITS) return;
        if (input_buffer + INPUT_BUFFER_SIZE - next < 8) next = reload_input(next);
        std::uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= __builtin_bswap64(word) >> count;
        next += (63 - count) >> 3;
        count |= REFILL_BITS;
    }
    // The next n bits (1..32) without consuming them.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits >> (64 - n)); }
    void consume(unsigned n) { bits <<= n; count -= n; }
    // The next n bits (0..32), consumed.
    std::uint32_t take(unsigned n) {
        std::uint32_t v = static_cast<std::uint32_t>((bits >> (63 - n)) >> 1);
        consume(n);
        return v;
    }
    // Refills and then takes n bits (0..32): for the sparse fields of the
    // block header.
    std::uint32_t get_bits(unsigned n) {
        refill();
        return take(n);
    }
};

// The one bit reader of the decoder.
extern BitReader bit_reader;

// Starts reading a stream of packed_size bytes from input.
void bits_init(ByteInput& input, std::uint32_t packed_size);

// Stream bytes that have not been fetched from the input yet.
std::uint32_t bits_unfetched();
