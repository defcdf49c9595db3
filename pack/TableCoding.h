// The literal/length table of a block as the optimal-parsing mode sends
// it: a pre-code chosen by the block sizer (its lengths, or its one symbol
// in the single-symbol form) and the pre-code symbols that code the
// lengths, each zero run coded as the sizer chose (symbols 0, 1 and 2
// mixed as it pays, not only the longest form that fits). One walk hands
// the whole table to a sink, as the walks beside it do, so that the bits
// the sizer counts are the bits the block encoder writes. Relies on the
// short-list walk of the length coding; its input is the sizer's own plan.
#pragma once
#include <cstdint>

#include "pack/LengthCoding.h"
#include "unpack/StreamTables.h"

struct LitlenTable {
    int count = 0;             // lengths sent (the 9-bit field), 1 .. 511
    int precode_single = -1;   // the pre-code's one symbol when sent so, else -1
    std::uint8_t precode_lengths[PRECODE_SYMBOLS] = {};  // all 0 in the single-symbol form
    int tokens = 0;
    std::uint8_t symbol[LITLEN_SYMBOLS];   // pre-code symbol of each token
    std::uint16_t zeros[LITLEN_SYMBOLS];   // zero lengths of a run token (symbol 1 or 2)
};

// The pre-code (its lengths in the 3-bit form with the zero-run field
// after the third, or count 0 and its one symbol), the 9-bit count, then
// every token: its pre-code symbol (sink.symbol) and the run field(s) of
// symbols 1 and 2.
template <class Sink>
void walk_litlen_table(const LitlenTable& t, Sink& sink) {
    if (t.precode_single >= 0) {
        sink.bits(5, 0);
        sink.bits(5, static_cast<std::uint32_t>(t.precode_single));
    } else {
        walk_short_lengths(t.precode_lengths, PRECODE_SYMBOLS, 5, 3, sink);
    }
    sink.bits(9, static_cast<std::uint32_t>(t.count));
    for (int i = 0; i < t.tokens; ++i) {
        const int x = t.symbol[i];
        sink.symbol(x);
        if (x == 1) {
            sink.bits(4, t.zeros[i] - 3u);
        } else if (x == 2) {
            std::uint32_t m = t.zeros[i] - 20u;
            for (; m >= 127; m -= 127) sink.bits(7, 127);
            sink.bits(7, m);
        }
    }
}
