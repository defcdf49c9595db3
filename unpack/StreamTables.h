// The constants of the compressed stream format of methods 1 to 4, shared
// by the decoder and the encoder: alphabet sizes, window and match limits,
// the length tables of the coded form and the two sets of distance tables,
// with distance_set_of choosing a method's set. Everything here is
// constant; nothing touches stream data.
#pragma once
#include <cstdint>

constexpr std::uint32_t WINDOW_SIZE = 32768;
constexpr std::uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
constexpr std::uint32_t PRESET_SPACES = 64;   // spaces before the first byte
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH_DIRECT = 320;         // methods 1 and 2
constexpr int MAX_MATCH_CODED = 514;          // methods 3 and 4
constexpr int MAX_CODE_LENGTH = 16;
constexpr int BLOCK_SYMBOLS_MAX = 16383;

constexpr int PRECODE_SYMBOLS = 19;
constexpr int LITLEN_SYMBOLS = 511;           // 0..510
constexpr int LITLEN_SYMBOLS_CODED = 288;     // methods 3 and 4 use 0..287
constexpr int DIST_SYMBOLS_MAX = 31;
constexpr int DIST16_CODES = 16;              // methods 1 and 3
constexpr int DIST31_CODES = 31;              // methods 2 and 4

// Direct length form (methods 1 and 2): symbols 256..447 are lengths
// 3..194; 448..510 carry one extra bit for lengths 195..320.
constexpr int DIRECT_EXTRA_SYMBOL = 448;

// Coded length form (methods 3 and 4): symbol 256 + k is followed by
// LEN_EXTRA[k] bits e; the length is LEN_BASE[k] + e + MIN_MATCH.
constexpr int LEN_CODES = 32;
inline constexpr std::uint16_t LEN_BASE[LEN_CODES] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   10,  12,  14,  16,  20,  24,  28,
    32,  40,  48,  56,  64,  80,  96,  112, 128, 160, 192, 224, 256, 320, 384, 448,
};
inline constexpr std::uint8_t LEN_EXTRA[LEN_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
};

// Distance code k is followed by EXTRA[k] bits e; the offset (distance - 1)
// is BASE[k] + e. Each base table ends with one more entry, the end mark
// WINDOW_SIZE, after its last code.
inline constexpr std::uint16_t DIST16_BASE[DIST16_CODES + 1] = {
    0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
};
inline constexpr std::uint8_t DIST16_EXTRA[DIST16_CODES] = {
    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
};
inline constexpr std::uint16_t DIST31_BASE[DIST31_CODES + 1] = {
    0,    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,
    1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32768,
};
inline constexpr std::uint8_t DIST31_EXTRA[DIST31_CODES] = {
    0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
};

// True for the methods whose lengths use the coded form (3 and 4).
constexpr bool uses_coded_lengths(int method) { return method >= 3; }
// The number of distance codes of a method: 16 for 1 and 3, else 31.
constexpr int dist_codes_of(int method) {
    return (method == 1 || method == 3) ? DIST16_CODES : DIST31_CODES;
}
constexpr int max_match_of(int method) {
    return uses_coded_lengths(method) ? MAX_MATCH_CODED : MAX_MATCH_DIRECT;
}

// One method's distance tables.
struct DistanceSet {
    const std::uint16_t* base;   // codes + 1 entries, the last WINDOW_SIZE
    const std::uint8_t* extra;   // codes entries
    int codes;
};

constexpr DistanceSet distance_set_of(int method) {
    return dist_codes_of(method) == DIST16_CODES ? DistanceSet{DIST16_BASE, DIST16_EXTRA, DIST16_CODES}
                                                 : DistanceSet{DIST31_BASE, DIST31_EXTRA, DIST31_CODES};
}

constexpr unsigned max_extra_of(const std::uint8_t* extra, int n) {
    unsigned m = 0;
    for (int i = 0; i < n; ++i) m = extra[i] > m ? extra[i] : m;
    return m;
}

// The widest fields that can follow a literal/length code and a distance
// code: the decoder's refill budget is sized from them.
constexpr unsigned MAX_LENGTH_EXTRA_BITS = max_extra_of(LEN_EXTRA, LEN_CODES);
constexpr unsigned MAX_DISTANCE_EXTRA_BITS =
    max_extra_of(DIST16_EXTRA, DIST16_CODES) > max_extra_of(DIST31_EXTRA, DIST31_CODES)
        ? max_extra_of(DIST16_EXTRA, DIST16_CODES)
        : max_extra_of(DIST31_EXTRA, DIST31_CODES);
// The end marks the encoder's lookups stop at.
static_assert(DIST16_BASE[DIST16_CODES] == WINDOW_SIZE && DIST31_BASE[DIST31_CODES] == WINDOW_SIZE);
// The last code of each set reaches the largest offset of the window.
static_assert(DIST16_BASE[DIST16_CODES - 1] + (1u << DIST16_EXTRA[DIST16_CODES - 1]) >= WINDOW_SIZE);
static_assert(DIST31_BASE[DIST31_CODES - 1] + (1u << DIST31_EXTRA[DIST31_CODES - 1]) >= WINDOW_SIZE);
// The coded form reaches the longest match of its methods.
static_assert(LEN_BASE[LEN_CODES - 1] + (1u << LEN_EXTRA[LEN_CODES - 1]) - 1 + MIN_MATCH >= MAX_MATCH_CODED);
