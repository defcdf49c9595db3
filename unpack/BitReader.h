// The decoder's bit reader: the stream's bits, most significant bit of each
// byte first, taken from an input buffer (StreamInput) that is refilled
// from a ByteInput in pieces. Bits are kept left-aligned in a 64-bit word,
// so one refill serves a whole literal/length symbol with its extra bits,
// distance code and distance extra bits.
//
// The byte stream it yields is the stream's packed_size bytes, then zero
// bytes for ever. If the input ends before packed_size bytes arrived (a
// truncated archive), each missing byte reads as 0xFF; the entry's CRC
// check reports the damage. The input is never read past packed_size bytes.
// The bytes themselves are untrusted; nothing here interprets them. Each
// reader belongs to one decoder; nothing here is shared between decoders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/ByteIO.h"
#include "unpack/StreamTables.h"

// Size of the input buffer: a piece read from the input plus 8 bytes of
// room for the word-wide refill. Larger pieces mean fewer calls into the
// input; 4 KiB keeps the buffer in the first-level cache beside the tables.
constexpr std::size_t INPUT_PIECE = 4096;
constexpr std::size_t REFILL_WORD = 8;
constexpr std::size_t INPUT_BUFFER_SIZE = INPUT_PIECE + REFILL_WORD;

// The input side of one stream: the buffer and what is left to fetch.
class StreamInput {
public:
    // Starts a stream of packed_size bytes read from input.
    void start(ByteInput& input, std::uint32_t packed_size);

    // Moves the unloaded bytes from next on to the front of the buffer,
    // appends the next piece of the stream and returns the new position of
    // the first unloaded byte. Afterwards at least REFILL_WORD bytes are
    // available.
    const std::uint8_t* reload(const std::uint8_t* next);

    const std::uint8_t* end() const { return buffer_ + INPUT_BUFFER_SIZE; }

    // Stream bytes that have not been fetched from the input yet.
    std::uint32_t unfetched() const { return unfetched_; }

private:
    std::size_t fetch(std::uint8_t* dst, std::size_t n);

    ByteInput* input_ = nullptr;
    std::uint32_t unfetched_ = 0;   // packed bytes not yet read or padded
    bool ended_ = false;            // the input delivered no more bytes
    std::uint8_t buffer_[INPUT_BUFFER_SIZE];
};

struct BitReader {
    std::uint64_t bits = 0;        // next stream bit in bit 63
    unsigned count = 0;            // valid bits in `bits` (the rest also hold stream bits)
    const std::uint8_t* next = nullptr;  // next unloaded byte
    StreamInput* source = nullptr;

    // Starts reading the stream source has just been started on.
    explicit BitReader(StreamInput& s) : next(s.end()), source(&s) { refill(); }
    BitReader() = default;

    // Guarantees at least REFILL_BITS valid bits: one word less the up to
    // seven bits of a partly consumed byte.
    static constexpr unsigned REFILL_BITS = 8 * REFILL_WORD - 8;

    void refill() {
        if (count >= REFILL_BITS) return;
        if (source->end() - next < static_cast<std::ptrdiff_t>(REFILL_WORD)) next = source->reload(next);
        std::uint64_t word;
        std::memcpy(&word, next, REFILL_WORD);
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

// One refill carries the decoder through a whole match: literal/length
// code, length extra bits, distance code and distance extra bits.
static_assert(MAX_CODE_LENGTH + MAX_LENGTH_EXTRA_BITS + MAX_CODE_LENGTH + MAX_DISTANCE_EXTRA_BITS <=
              BitReader::REFILL_BITS);
// `count |= REFILL_BITS` keeps the bits of a partly consumed byte and tops
// count up to whole bytes: REFILL_BITS must be all ones from bit 3 upwards.
static_assert((BitReader::REFILL_BITS & 7) == 0 &&
              ((BitReader::REFILL_BITS + 8) & (BitReader::REFILL_BITS + 7)) == 0);
