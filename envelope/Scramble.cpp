// The envelope transform: a mirror step, two rounds of suffix and prefix
// sums, then a constant added to every byte, all modulo 256. Works on
// caller-owned bytes of any content.
#include "envelope/Scramble.h"

namespace {

// Byte i takes byte i XOR byte n-1-i, in index order, each time on the
// current contents (so the second half ends up as copies of the new first
// half's mirrors).
void mirror_step(std::uint8_t* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) buf[i] ^= buf[n - 1 - i];
}

// Each byte becomes the sum of itself and every byte after it.
void suffix_sums(std::uint8_t* buf, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = n; i-- > 0;) {
        sum = std::uint8_t(sum + buf[i]);
        buf[i] = sum;
    }
}

// Each byte becomes the sum of itself and every byte before it.
void prefix_sums(std::uint8_t* buf, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum = std::uint8_t(sum + buf[i]);
        buf[i] = sum;
    }
}

}  // namespace

void envelope_scramble(std::uint8_t* buf, std::size_t n) {
    mirror_step(buf, n);
    for (int round = 0; round < 2; ++round) {
        suffix_sums(buf, n);
        prefix_sums(buf, n);
    }
    for (std::size_t i = 0; i < n; ++i) buf[i] = std::uint8_t(buf[i] + ENVELOPE_ADDEND);
}
