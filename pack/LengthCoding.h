// How a block's code lengths become fields of the stream, written once for
// every user: the literal/length lengths as pre-code symbols with zero-run
// fields, and the short lists (pre-code and distance code) in the 3-bit
// form. Each walk hands its output to a sink with symbol(x) (a pre-code
// symbol) and bits(n, v) (a plain field), which either sends the fields or
// only counts them. Relies on nothing but the lengths it is given.
#pragma once
#include <cstdint>

// No zero-run field after any length of a short list.
constexpr int NO_ZERO_RUN = -1;

// The number of lengths left after trailing zero lengths are dropped.
inline int trimmed_count(const std::uint8_t* lengths, int n) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

// The literal/length lengths[0..n-1]: a length L is pre-code symbol L + 2;
// a run of k zero lengths is symbol 0 k times (k <= 2), symbol 1 with a
// 4-bit field (3..18), symbols 0 and 1 (19), or symbol 2 with 7-bit fields
// (20 and more).
template <class Sink>
void walk_litlen_lengths(const std::uint8_t* lengths, int n, Sink& sink) {
    for (int i = 0; i < n;) {
        if (lengths[i] != 0) {
            sink.symbol(lengths[i] + 2);
            ++i;
            continue;
        }
        int k = 0;
        while (i + k < n && lengths[i + k] == 0) ++k;
        i += k;
        if (k <= 2) {
            while (k-- > 0) sink.symbol(0);
        } else if (k <= 18) {
            sink.symbol(1);
            sink.bits(4, static_cast<std::uint32_t>(k - 3));
        } else if (k == 19) {
            sink.symbol(0);
            sink.symbol(1);
            sink.bits(4, 15);
        } else {
            sink.symbol(2);
            int m = k - 20;
            for (; m >= 127; m -= 127) sink.bits(7, 127);
            sink.bits(7, static_cast<std::uint32_t>(m));
        }
    }
}

// A short list of nn lengths: its count (count_bits wide, trailing zeros
// dropped), then the lengths in the 3-bit form (7 and more as 111, L - 7
// one bits and a zero); after the length at index special - 1, a 2-bit
// count of the zero lengths that follow (at most 3), which are skipped.
template <class Sink>
void walk_short_lengths(const std::uint8_t* lengths, int nn, unsigned count_bits, int special, Sink& sink) {
    const int n = trimmed_count(lengths, nn);
    sink.bits(count_bits, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const unsigned len = lengths[i];
        if (len <= 6) sink.bits(3, len);
        else sink.bits(len - 3, (1u << (len - 3)) - 2);
        if (i + 1 == special) {
            int zeros = 0;
            while (zeros < 3 && lengths[special + zeros] == 0) ++zeros;
            sink.bits(2, static_cast<std::uint32_t>(zeros));
            i += zeros;
        }
    }
}
