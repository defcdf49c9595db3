// Bit writer: byte emission under the output limit (see BitWriter.h).
// Relies on the caller's PackJob for the counters and the output stream.
#include "pack/BitWriter.h"

void BitWriter::writer_init(PackJob& job) {
    job_ = &job;
    acc_ = 0;
    pending_ = 0;
    used_ = 0;
    overflow_ = false;
}

void BitWriter::emit_byte(std::uint8_t b) {
    // The test comes before the byte is stored, so bytes_written stays at or below input_read. A
    // dropped byte is not counted, and overflow_ stays set until writer_init starts the next
    // stream.
    if (job_->bytes_written >= job_->input_read) {
        overflow_ = true;
        return;
    }
    if (used_ == OUTPUT_BUFFER_SIZE) flush_output();
    out_[used_++] = b;
    ++job_->bytes_written;
}

void BitWriter::spill_word() {
    // On entry pending_ is 32 to 47 (at most 31 held over plus a 16-bit field), so 0 to 15 bits
    // stay behind. Bits already sent remain above them in acc_, and the cast cuts them off.
    pending_ -= 32;
    const auto word = static_cast<std::uint32_t>(acc_ >> pending_);
    // Testing for 4 first keeps the subtraction from going below zero. Without room for a whole
    // word the bytes go singly: with 98 written and 100 read, two go out and two are dropped.
    const bool room = job_->input_read >= 4 && job_->bytes_written <= job_->input_read - 4;
    if (room && used_ + 4 <= OUTPUT_BUFFER_SIZE) {
        out_[used_] = static_cast<std::uint8_t>(word >> 24);
        out_[used_ + 1] = static_cast<std::uint8_t>(word >> 16);
        out_[used_ + 2] = static_cast<std::uint8_t>(word >> 8);
        out_[used_ + 3] = static_cast<std::uint8_t>(word);
        used_ += 4;
        job_->bytes_written += 4;
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) emit_byte(static_cast<std::uint8_t>(word >> shift));
}

void BitWriter::emit_completed_bytes() {
    while (pending_ >= 8) {
        pending_ -= 8;
        emit_byte(static_cast<std::uint8_t>(acc_ >> pending_));
    }
}

void BitWriter::pad_to_byte() {
    // With 13 bits pending, 3 zero bits make 16, which leave as two bytes.
    if (pending_ % 8 != 0) put_bits(8 - pending_ % 8, 0);
    emit_completed_bytes();
}

void BitWriter::flush_output() {
    if (used_ > 0) job_->output->write(out_, used_);
    used_ = 0;
}
