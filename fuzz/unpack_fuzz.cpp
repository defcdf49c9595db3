// libFuzzer target for the decoder. Input layout: byte 0 selects the method
// (1..4 from its low two bits), bytes 1..3 give the uncompressed size
// (little-endian, capped at 1 MiB), the rest is the compressed stream,
// decoded in chunks of 32768 bytes as the archive code does. A damaged
// stream is an ordinary outcome and ends the run quietly; anything else (a
// crash, a sanitizer report, a hang) is a finding. One Unpacker serves
// every input, as one serves every entry of an archive. Builds alone:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//       fuzz/unpack_fuzz.cpp unpack/*.cpp
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/ByteIO.h"
#include "unpack/Unpack.h"

namespace {
constexpr std::uint32_t SIZE_CAP = 1u << 20;

class SpanInput : public ByteInput {
public:
    SpanInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        std::size_t k = std::min(n, size_ - pos_);
        std::memcpy(buf, data_ + pos_, k);
        pos_ += k;
        return k;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    int method = 1 + (data[0] & 3);
    std::uint32_t total = std::min<std::uint32_t>(
        SIZE_CAP, data[1] | static_cast<std::uint32_t>(data[2]) << 8 | static_cast<std::uint32_t>(data[3]) << 16);
    SpanInput input(data + 4, size - 4);
    // A packed size beyond the bytes present also exercises the 0xFF
    // padding of truncated input.
    std::uint32_t packed = static_cast<std::uint32_t>(size - 4) + (data[0] >> 7) * 64;
    static Unpacker unpacker;
    unpacker.begin(method, input, packed);
    for (std::uint32_t left = total; left > 0;) {
        std::uint32_t n = std::min<std::uint32_t>(UNPACK_CHUNK_MAX, left);
        if (unpacker.chunk(n) != UnpackStatus::ok) break;
        left -= n;
    }
    return 0;
}
