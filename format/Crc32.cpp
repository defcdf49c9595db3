// CRC-32 and header checksum (see Crc32.h). The plain kernel is
// table-driven, slicing by eight bytes: the same register values as the
// one-byte-at-a-time rule, fewer dependent steps per byte. On x86-64
// processors with carry-less multiplication, runs of 64 bytes or more go
// through a folding kernel instead: four 128-bit lanes of the message are
// carried forward over 64 bytes at a time by multiplying them by x^512
// modulo the polynomial, then folded into one lane, whose 16 bytes, fed to
// the plain kernel from a zero register, give the register the whole run
// would. The plain kernel is its twin: the format tests compare the two on
// every length and alignment. Relies on nothing but its arguments; the
// bytes may come from anywhere (archive data is untrusted), every length
// is handled.
#include "format/Crc32.h"

#if VAK_HAVE_CRC_FOLDING
#include <immintrin.h>
#endif

namespace {

struct CrcTable {
    std::uint32_t t[8][256];
};

// Not a constant expression on purpose: the table would then be 8 KiB of
// data in the self-extractor, whose size is bounded.
CrcTable make_crc_table() {
    CrcTable table;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table.t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            table.t[t][i] = (table.t[t - 1][i] >> 8) ^ table.t[0][table.t[t - 1][i] & 0xFF];
    return table;
}

// Built on first use, once whatever the threads (and so also for a
// program that uses the library before its own main), never changed
// afterwards.
const CrcTable& crc_tables() {
    static const CrcTable tables = make_crc_table();
    return tables;
}

}  // namespace

void crc32_update_plain(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len) {
    const auto& table = crc_tables().t;
    std::uint32_t c = crc;
    while (len >= 8) {
        std::uint32_t lo = c ^ (std::uint32_t(buf[0]) | std::uint32_t(buf[1]) << 8 |
                                std::uint32_t(buf[2]) << 16 | std::uint32_t(buf[3]) << 24);
        c = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^
            table[4][lo >> 24] ^ table[3][buf[4]] ^ table[2][buf[5]] ^ table[1][buf[6]] ^
            table[0][buf[7]];
        buf += 8;
        len -= 8;
    }
    while (len--) c = table[0][(c ^ *buf++) & 0xFF] ^ (c >> 8);
    crc = c;
}

#if VAK_HAVE_CRC_FOLDING

namespace {

// The constants of the folds, x^k modulo the polynomial for the distances
// a lane moves, in the reflected order the register keeps (one bit lower,
// as a carry-less product of reflected values comes out one bit high):
// over 512 bits for the four lanes, over 128 bits to fold lane into lane.
constexpr long long FOLD_512_LOW = 0x154442bd4LL;   // x^(512+32) mod P
constexpr long long FOLD_512_HIGH = 0x1c6e41596LL;  // x^(512-32) mod P
constexpr long long FOLD_128_LOW = 0x1751997d0LL;   // x^(128+32) mod P
constexpr long long FOLD_128_HIGH = 0x0ccaa009eLL;  // x^(128-32) mod P

// lane carried past the next 128 (or 512) bits, added to what stands there.
[[gnu::target("pclmul")]] inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

[[gnu::target("pclmul")]] inline __m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

}  // namespace

static_assert(CRC_FOLDING_LEAST >= 64, "the folding kernel starts with four full lanes");

[[gnu::target("pclmul")]] void crc32_update_folded(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len) {
    if (len < CRC_FOLDING_LEAST) {
        crc32_update_plain(crc, buf, len);
        return;
    }
    // The register goes into the first four bytes, as the plain rule
    // combines it with each byte it reads.
    __m128i x0 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(buf + 16);
    __m128i x2 = load(buf + 32);
    __m128i x3 = load(buf + 48);
    buf += 64;
    len -= 64;
    const __m128i by512 = _mm_set_epi64x(FOLD_512_HIGH, FOLD_512_LOW);
    for (; len >= 64; buf += 64, len -= 64) {
        x0 = fold(x0, by512, load(buf));
        x1 = fold(x1, by512, load(buf + 16));
        x2 = fold(x2, by512, load(buf + 32));
        x3 = fold(x3, by512, load(buf + 48));
    }
    const __m128i by128 = _mm_set_epi64x(FOLD_128_HIGH, FOLD_128_LOW);
    __m128i x = fold(fold(fold(x0, by128, x1), by128, x2), by128, x3);
    for (; len >= 16; buf += 16, len -= 16) x = fold(x, by128, load(buf));
    alignas(16) std::uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
    std::uint32_t c = 0;
    crc32_update_plain(c, lane, sizeof lane);
    crc32_update_plain(c, buf, len);
    crc = c;
}

bool crc_folding_available() { return __builtin_cpu_supports("pclmul"); }

#endif

void crc32_update(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len) {
#if VAK_USE_CRC_FOLDING
    if (len >= CRC_FOLDING_LEAST && crc_folding_available()) {
        crc32_update_folded(crc, buf, len);
        return;
    }
#endif
    crc32_update_plain(crc, buf, len);
}

std::size_t read_with_crc(std::uint32_t& crc, std::uint32_t& counted, std::uint8_t* buf,
                          std::size_t n, ByteInput& in) {
    std::size_t got = in.read(buf, n);
    // Counts what was really read, so a short read keeps count and CRC in step.
    counted += static_cast<std::uint32_t>(got);
    crc32_update(crc, buf, got);
    return got;
}

std::size_t write_with_crc(std::uint32_t& crc, const std::uint8_t* buf, std::size_t n,
                           ByteOutput& out) {
    // The CRC covers all n bytes even when the write below takes fewer; callers must compare the
    // returned count.
    crc32_update(crc, buf, n);
    return out.write(buf, n);
}

std::uint8_t header_checksum(const std::uint8_t* buf, std::size_t len) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum += buf[i];
    return static_cast<std::uint8_t>(sum);
}
