// How far two places of a buffer agree: the one match extension of both
// match finders (the chain search of the ordinary parse and the binary
// tree of the optimal parse). It compares eight bytes at a time where the
// machine is little-endian and the build keeps its fast kernels, and a
// byte at a time otherwise; both forms give the same length for every
// input (the byte form is the reference the word form is tested against).
//
// Relies on nothing but the bytes it is handed. The bytes are untrusted
// but only compared: no byte at or past `limit` is read, so the callers
// need no slack after the data they may compare.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace match_length {

// Number of equal leading bytes of a and b, counting from `from` (the
// bytes before it are known to agree) up to `limit` at most (from <=
// limit): a byte at a time.
inline std::uint32_t common_bytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                  std::uint32_t limit) {
    std::uint32_t len = from;
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// The same, eight bytes at a time: the first byte that differs is the
// lowest set byte of the two words' difference on a little-endian
// machine. The last fewer than eight bytes go one at a time.
inline std::uint32_t common_words(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                  std::uint32_t limit) {
    if constexpr (std::endian::native != std::endian::little) {
        return common_bytes(a, b, from, limit);
    } else {
        std::uint32_t len = from;
        while (len + 8 <= limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + len, sizeof x);
            std::memcpy(&y, b + len, sizeof y);
            const std::uint64_t diff = x ^ y;
            if (diff != 0) return len + (static_cast<std::uint32_t>(std::countr_zero(diff)) >> 3);
            len += 8;
        }
        return common_bytes(a, b, len, limit);
    }
}

// The form the engines use: the byte form in a build of the portable
// kernels only (VAK_SCALAR_KERNELS), so that such a build runs every
// engine test through it.
inline std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                   std::uint32_t limit) {
#if defined(VAK_SCALAR_KERNELS)
    return common_bytes(a, b, from, limit);
#else
    return common_words(a, b, from, limit);
#endif
}

}  // namespace match_length
