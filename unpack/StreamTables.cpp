// The fixed tables of the stream format and the choice of the current
// distance set. The method cache survives across streams and is shared
// with the encoder, which reads the current set through the accessors.
#include "unpack/StreamTables.h"

#include "unpack/Unpack.h"

const std::uint16_t LEN_BASE[LEN_CODES] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   10,  12,  14,  16,  20,  24,  28,
    32,  40,  48,  56,  64,  80,  96,  112, 128, 160, 192, 224, 256, 320, 384, 448,
};
const std::uint8_t LEN_EXTRA[LEN_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
};

const std::uint16_t DIST16_BASE[DIST16_CODES + 1] = {
    0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
};
const std::uint8_t DIST16_EXTRA[DIST16_CODES] = {
    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
};

const std::uint16_t DIST31_BASE[DIST31_CODES + 1] = {
    0,    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,
    1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32768,
};
const std::uint8_t DIST31_EXTRA[DIST31_CODES] = {
    0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
};

namespace {
int cached_method = 4;
const std::uint16_t* dist_base = DIST31_BASE;
const std::uint8_t* dist_extra = DIST31_EXTRA;
int dist_codes = DIST31_CODES;
}  // namespace

void select_method_tables(int method) {
    if (method == cached_method) return;
    cached_method = method;
    dist_codes = dist_codes_of(method);
    bool short_set = dist_codes == DIST16_CODES;
    dist_base = short_set ? DIST16_BASE : DIST31_BASE;
    dist_extra = short_set ? DIST16_EXTRA : DIST31_EXTRA;
}

const std::uint16_t* current_dist_base() { return dist_base; }
const std::uint8_t* current_dist_extra() { return dist_extra; }
int current_dist_codes() { return dist_codes; }
