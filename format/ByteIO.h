// Byte I/O of the format code: the byte sources and sinks of dos/, and a
// cursor that reads or writes the little-endian fields of a record held in
// memory, moving past each one. The cursor does no bounds checking: every
// caller first checks that the bytes hold the fields it reads (a record
// read from an archive is untrusted, so its length is checked before a
// cursor ever walks it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dos/ByteStreams.h"

// Reads fields from the front of a byte range.
class ByteReader {
public:
    explicit ByteReader(const std::uint8_t* at) : at_(at) {}
    std::uint8_t u8() { return *at_++; }
    std::uint16_t u16() {
        const std::uint16_t v = static_cast<std::uint16_t>(at_[0] | at_[1] << 8);
        at_ += 2;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t v = std::uint32_t(at_[0]) | std::uint32_t(at_[1]) << 8 |
                                std::uint32_t(at_[2]) << 16 | std::uint32_t(at_[3]) << 24;
        at_ += 4;
        return v;
    }
    std::uint64_t u64() {
        const std::uint64_t low = u32();
        return low | std::uint64_t(u32()) << 32;
    }
    // Where the next field begins (the unread rest, such as a name).
    const std::uint8_t* position() const { return at_; }

private:
    const std::uint8_t* at_;
};

// Writes fields at the front of a byte range.
class ByteWriter {
public:
    explicit ByteWriter(std::uint8_t* at) : at_(at) {}
    void u8(std::uint8_t v) { *at_++ = v; }
    void u16(std::uint16_t v) {
        at_[0] = static_cast<std::uint8_t>(v);
        at_[1] = static_cast<std::uint8_t>(v >> 8);
        at_ += 2;
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) at_[i] = static_cast<std::uint8_t>(v >> (8 * i));
        at_ += 4;
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void bytes(const void* from, std::size_t n) {
        if (n != 0) std::memcpy(at_, from, n);
        at_ += n;
    }
    std::uint8_t* position() const { return at_; }

private:
    std::uint8_t* at_;
};
