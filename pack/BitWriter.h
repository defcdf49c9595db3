// The bit writer of the compression engine: packs fields most significant
// bit first into bytes and enforces the output limit, by which a stream may
// never hold more bytes than the input read so far. A byte that would break
// the limit is dropped and the writer reports overflowed(); the caller then
// stores the entry instead.
//
// Bits gather in a 64-bit accumulator and completed bytes go to a small
// output buffer that is handed to the ByteOutput when full and at the end.
// The limit is checked for every byte as it leaves the accumulator, against
// input_read as it stands then; the block encoder empties the accumulator
// at the end of every block (emit_completed_bytes), before any more input is
// read, so the result is the same as checking each byte the moment its last
// bit is written. Write errors of the output are not detected here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/Pack.h"

class BitWriter {
public:
    // Starts a stream: no bits pending, bytes counted in job.bytes_written
    // and limited by job.input_read.
    void writer_init(PackJob& job);

    // Appends the n low bits of value (n 0..16, value below 2^n). A field
    // of 0 bits (a code of the single-symbol form) appends nothing.
    void put_bits(unsigned n, std::uint32_t value) {
        acc_ = (acc_ << n) | value;
        pending_ += n;
        if (pending_ >= 32) spill_word();
    }

    // Emits every byte whose eight bits are all written.
    void emit_completed_bytes();

    // Completes the last partial byte with zero bits and emits it (nothing
    // when the stream ends on a byte boundary).
    void pad_to_byte();

    // Hands the buffered bytes to the output.
    void flush_output();

    // A byte was dropped at the output limit.
    bool overflowed() const { return overflow_; }

private:
    void spill_word();
    void emit_byte(std::uint8_t b);

    // A few KB keep calls to the output rare without holding much memory;
    // larger buffers gain nothing measurable.
    static constexpr std::size_t OUTPUT_BUFFER_SIZE = 4096;

    std::uint64_t acc_ = 0;     // pending bits in the low pending_ bits
    unsigned pending_ = 0;      // 0..31 between calls
    PackJob* job_ = nullptr;
    bool overflow_ = false;
    std::size_t used_ = 0;
    std::uint8_t out_[OUTPUT_BUFFER_SIZE];
};
