// The bit reader's input side: an input buffer filled from the stream's
// ByteInput, never beyond packed_size bytes, and padded with 0xFF for bytes
// a truncated input failed to deliver and with zeros after packed_size.
#include "unpack/BitReader.h"

#include <algorithm>

BitReader bit_reader;

std::uint8_t input_buffer[INPUT_BUFFER_SIZE];

namespace {
struct StreamInput {
    ByteInput* input = nullptr;
    std::uint32_t unfetched = 0;   // packed bytes not yet read or padded
    bool ended = false;            // the input delivered no more bytes
};
StreamInput stream;

// Reads up to n packed bytes into dst; returns how many arrived.
std::size_t fetch(std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !stream.ended) {
        std::size_t r = stream.input->read(dst + got, n - got);
        if (r == 0) stream.ended = true;
        got += r;
    }
    return got;
}
}  // namespace

const std::uint8_t* reload_input(const std::uint8_t* next) {
    std::size_t kept = static_cast<std::size_t>(input_buffer + INPUT_BUFFER_SIZE - next);
    std::memmove(input_buffer, next, kept);
    std::uint8_t* dst = input_buffer + kept;
    std::size_t room = INPUT_BUFFER_SIZE - kept;

    std::size_t packed = std::min<std::size_t>(room, stream.unfetched);
    std::size_t got = fetch(dst, packed);
    std::memset(dst + got, 0xFF, packed - got);   // truncated input
    std::memset(dst + packed, 0, room - packed);  // after the stream's end
    stream.unfetched -= static_cast<std::uint32_t>(packed);
    return input_buffer;
}

void bits_init(ByteInput& input, std::uint32_t packed_size) {
    stream.input = &input;
    stream.unfetched = packed_size;
    stream.ended = false;
    bit_reader = BitReader{};
    bit_reader.refill();
}

std::uint32_t bits_unfetched() { return stream.unfetched; }
