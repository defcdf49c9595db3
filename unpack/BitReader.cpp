// The bit reader's input side: an input buffer filled from the stream's
// ByteInput, never beyond packed_size bytes, and padded with 0xFF for bytes
// a truncated input failed to deliver and with zeros after packed_size.
#include "unpack/BitReader.h"

#include <algorithm>

// Reads up to n packed bytes into dst; returns how many arrived.
std::size_t StreamInput::fetch(std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !ended_) {
        std::size_t r = input_->read(dst + got, n - got);
        if (r == 0) ended_ = true;
        got += r;
    }
    return got;
}

const std::uint8_t* StreamInput::reload(const std::uint8_t* next) {
    std::size_t kept = static_cast<std::size_t>(end() - next);
    std::memmove(buffer_, next, kept);
    std::uint8_t* dst = buffer_ + kept;
    std::size_t room = INPUT_BUFFER_SIZE - kept;

    std::size_t packed = std::min<std::size_t>(room, unfetched_);
    std::size_t got = fetch(dst, packed);
    std::memset(dst + got, 0xFF, packed - got);   // truncated input
    std::memset(dst + packed, 0, room - packed);  // after the stream's end
    unfetched_ -= static_cast<std::uint32_t>(packed);
    return buffer_;
}

void StreamInput::start(ByteInput& input, std::uint32_t packed_size) {
    input_ = &input;
    unfetched_ = packed_size;
    ended_ = false;
}
