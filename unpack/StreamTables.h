// The constants of the compressed stream format of methods 1 to 4, shared
// by the decoder and the encoder: alphabet sizes, window and match limits,
// the length tables of the coded form and the two sets of distance tables.
// select_method_tables (Unpack.h) chooses which distance set is current;
// the accessors below return it. Nothing here touches stream data.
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
extern const std::uint16_t LEN_BASE[LEN_CODES];
extern const std::uint8_t LEN_EXTRA[LEN_CODES];

// Distance code k is followed by EXTRA[k] bits e; the offset (distance - 1)
// is BASE[k] + e. Each base table ends with one more entry, the end mark
// WINDOW_SIZE, after its last code.
extern const std::uint16_t DIST16_BASE[DIST16_CODES + 1];
extern const std::uint8_t DIST16_EXTRA[DIST16_CODES];
extern const std::uint16_t DIST31_BASE[DIST31_CODES + 1];
extern const std::uint8_t DIST31_EXTRA[DIST31_CODES];

// True for the methods whose lengths use the coded form (3 and 4).
constexpr bool uses_coded_lengths(int method) { return method >= 3; }
// The number of distance codes of a method: 16 for 1 and 3, else 31.
constexpr int dist_codes_of(int method) {
    return (method == 1 || method == 3) ? DIST16_CODES : DIST31_CODES;
}
constexpr int max_match_of(int method) {
    return uses_coded_lengths(method) ? MAX_MATCH_CODED : MAX_MATCH_DIRECT;
}

// The distance tables made current by the last select_method_tables call
// (the 31-code set before any call).
const std::uint16_t* current_dist_base();
const std::uint8_t* current_dist_extra();
int current_dist_codes();
