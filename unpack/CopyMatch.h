// The decoder's copy of one match inside its window, in two forms that
// give the same bytes: words of eight bytes where the source lies far
// enough back, and the plain byte-by-byte copy, oldest byte first, that
// defines the result (tests compare the two). A build of the plain
// kernels only (VAK_SCALAR_KERNELS) decodes with the plain form.
//
// Relies on nothing but its arguments. The length and distance come from
// the untrusted stream, but the caller has checked that the match lies
// inside the window and the chunk and that its source does not wrap.
#pragma once
#include <cstdint>
#include <cstring>

namespace match_copy {

// Byte i of the match is the byte `dst - src` places before it, read after
// the bytes before it were written (src != dst; len >= 3).
inline void copy_bytes(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len; ++i) dst[i] = src[i];
}

template <typename Word>
inline void move_word(std::uint8_t* dst, const std::uint8_t* src) {
    Word w;
    std::memcpy(&w, src, sizeof w);
    std::memcpy(dst, &w, sizeof w);
}

// The same result, faster. Nothing is written past the match: the window
// beyond it still holds older bytes. A source at least 8 bytes back moves
// in words (the last word may overlap the one before it; it rewrites the
// same values). A source ahead of the destination (a distance near the
// window size) is a plain forward move; a source 1 byte back is a fill;
// 2 to 7 bytes back repeat their pattern byte by byte.
inline void copy_words(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t len) {
    if (src < dst && dst - src >= 8) {
        if (len >= 8) {
            std::uint32_t i = 0;
            for (; i + 8 <= len; i += 8) move_word<std::uint64_t>(dst + i, src + i);
            if (i < len) move_word<std::uint64_t>(dst + len - 8, src + len - 8);
        } else if (len >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, src, 4);
            std::memcpy(&tail, src + len - 4, 4);
            std::memcpy(dst, &head, 4);
            std::memcpy(dst + len - 4, &tail, 4);
        } else {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    } else if (src > dst) {
        std::memmove(dst, src, len);
    } else if (dst - src == 1) {
        std::memset(dst, *src, len);
    } else {
        for (; len > 0; --len) *dst++ = *src++;
    }
}

// The form the decoder uses.
inline void copy(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t len) {
#if defined(VAK_SCALAR_KERNELS)
    copy_bytes(dst, src, len);
#else
    copy_words(dst, src, len);
#endif
}

}  // namespace match_copy
