// MD5 message digest as published in RFC 1321, written from its
// description: 64-byte blocks, four rounds of sixteen steps, little-endian
// words, read and written through the format code's byte cursor.
#include "envelope/Md5.h"

#include <cstring>

#include "format/ByteIO.h"

namespace {

// The per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t STEP_CONSTANTS[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr unsigned ROTATIONS[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Needs n from 1 to 31, since n = 0 would shift by 32, which is undefined; the amounts in
// ROTATIONS run from 4 to 23.
std::uint32_t rotate_left(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Folds one block into the chaining values in place; reads exactly 64 bytes, so callers pass
// complete blocks only.
void process_block(std::uint32_t words[4], const std::uint8_t block[64]) {
    std::uint32_t x[16];
    ByteReader in(block);
    for (std::uint32_t& word : x) word = in.u32();
    std::uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
    for (unsigned step = 0; step < 64; ++step) {
        const unsigned round = step / 16;
        std::uint32_t f;
        unsigned k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = step; break;
        // The word order changes per round: here steps 16, 17, 18 take words 1, 6, 11; round two
        // starts 5, 8, 11 and round three 0, 7, 14.
        case 1: f = (b & d) | (c & ~d); k = (5 * step + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * step + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * step) % 16; break;
        }
        // Taken before the registers shift, because the next line overwrites a.
        const std::uint32_t sum = a + f + x[k] + STEP_CONSTANTS[step];
        a = d;
        d = c;
        c = b;
        // b still holds its old value here, already copied to c.
        b = b + rotate_left(sum, ROTATIONS[round][step % 4]);
    }
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
}

}  // namespace

void md5_init(Md5State& state) {
    state.words[0] = 0x67452301;
    state.words[1] = 0xefcdab89;
    state.words[2] = 0x98badcfe;
    state.words[3] = 0x10325476;
    state.length = 0;
}

void md5_update(Md5State& state, const std::uint8_t* bytes, std::size_t n) {
    // The fill of pending is not stored but derived from length, so it must be read before length
    // grows.
    std::size_t fill = std::size_t(state.length % 64);
    state.length += n;
    if (fill != 0) {
        // With 60 bytes pending and n = 10, 4 bytes complete the block and the other 6 start the
        // next one.
        const std::size_t take = n < 64 - fill ? n : 64 - fill;
        std::memcpy(state.pending + fill, bytes, take);
        bytes += take;
        n -= take;
        fill += take;
        // The block is still short and all input is used up; going on would digest stale bytes.
        if (fill < 64) return;
        process_block(state.words, state.pending);
    }
    for (; n >= 64; bytes += 64, n -= 64) process_block(state.words, bytes);
    // pending is empty by now, so the remainder starts at index 0, where the next call's fill
    // expects it to end.
    if (n != 0) std::memcpy(state.pending, bytes, n);
}

void md5_final(Md5State& state, std::uint8_t digest[MD5_DIGEST_SIZE]) {
    // Saved first, because adding the padding below raises state.length too.
    const std::uint64_t bit_length = state.length * 8;
    std::uint8_t padding[72] = {0x80};
    const std::size_t fill = std::size_t(state.length % 64);
    // Brings the fill to 56 modulo 64, leaving 8 bytes for the length. Fill 55 gives pad 1 and one
    // block; fill 56 gives pad 64 and a second block. pad is thus 1 to 64: the 0x80 byte always
    // goes in, and pad + 8 never exceeds the 72 bytes.
    const std::size_t pad = fill < 56 ? 56 - fill : 120 - fill;
    ByteWriter length_field(padding + pad);
    length_field.u32(static_cast<std::uint32_t>(bit_length));
    length_field.u32(static_cast<std::uint32_t>(bit_length >> 32));
    md5_update(state, padding, pad + 8);
    ByteWriter out(digest);
    for (std::uint32_t word : state.words) out.u32(word);
}
