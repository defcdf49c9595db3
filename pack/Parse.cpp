// The parse loop (see Parse.h), one template over the window mode and the
// lazy depth. Relies on the match finder's inline linking steps and on the
// block encoder's record functions.
#include "pack/Parse.h"

namespace {

// Ring mode refreshes the progress figure after about this many coded
// bytes: often enough for a steady figure, rarely enough to cost nothing.
constexpr std::int32_t PROGRESS_STEP = 8192;

// The progress countdown of ring mode: it drops by one per literal and by
// the length per match; a match that brings it to 0 or below (methods 3
// and 4) or below 0 (methods 1 and 2) refreshes the figure.
class Progress {
public:
    Progress(MatchFinder& finder, const PackSettings& settings)
        : finder_(finder), coded_(uses_coded_lengths(settings.method)) {}
    void literals(std::int32_t n) { countdown_ -= n; }
    void match(std::int32_t length) {
        countdown_ -= length;
        if (coded_ ? countdown_ > 0 : countdown_ >= 0) return;
        countdown_ += PROGRESS_STEP;
        finder_.report_progress();
    }
private:
    MatchFinder& finder_;
    bool coded_;
    std::int32_t countdown_ = 0;
};

std::uint32_t ring_before(std::uint32_t p) { return p == 0 ? RING_SIZE - 1 : p - 1; }

// Offset (distance - 1) of a match at q with source s, across the ring.
std::uint32_t ring_offset(std::uint32_t q, std::uint32_t s) {
    return q > s ? q - s - 1 : q + RING_SIZE - s - 1;
}

// Ring mode links every position as it goes and searches all but those
// inside a match; whole-buffer mode linked everything in advance and skips
// the positions inside a match outright. A literal at a position before
// the one just searched is then `held`.
template <bool RING, int LAZY_DEPTH>
void parse_loop(MatchFinder& f, BlockEncoder& e, const PackSettings& settings) {
    static_assert(LAZY_DEPTH == 1 || LAZY_DEPTH == 2);
    Progress progress(f, settings);
    auto search_next = [&f] {
        if constexpr (RING) {
            f.ring_link();
            f.ring_find_match();
            f.ring_step();
        } else {
            f.buffer_find_match();
        }
    };
    search_next();
    while (f.remaining > 0 && !e.overflowed()) {
        const std::int32_t prev_len = f.match_len;
        const std::uint32_t prev_pos = f.match_pos;
        const std::uint32_t p = f.pos;
        const std::uint32_t held = RING ? ring_before(p) : p - 1;
        search_next();
        if (prev_len < f.match_len || prev_len < f.threshold) {
            e.record_literal(f.window[held]);
            f.remaining -= 1;
            if constexpr (RING) progress.literals(1);
            continue;
        }
        if constexpr (LAZY_DEPTH == 2) {
            search_next();
            if (prev_len + 2 < f.match_len) {
                e.record_literal(f.window[held]);
                e.record_literal(f.window[p]);
                f.remaining -= 2;
                if constexpr (RING) progress.literals(2);
                continue;
            }
        }
        if constexpr (RING) {
            e.record_match(static_cast<std::uint32_t>(prev_len), ring_offset(held, prev_pos));
            f.remaining -= prev_len;
            progress.match(prev_len);
            // Positions searched so far beyond the match's first: the
            // lazy depth; the rest of the match is only linked.
            for (std::int32_t n = prev_len - 1 - LAZY_DEPTH; n > 0; --n) {
                f.ring_link();
                f.ring_step();
            }
        } else {
            e.record_match(static_cast<std::uint32_t>(prev_len), held - prev_pos - 1);
            f.remaining -= prev_len;
            f.pos = held + static_cast<std::uint32_t>(prev_len);
        }
        search_next();
    }
}

}  // namespace

void parse(MatchFinder& finder, BlockEncoder& encoder, const PackSettings& settings, bool whole_buffer) {
    const bool quick = settings.lazy_depth == 1;
    if (whole_buffer) {
        if (quick) parse_loop<false, 1>(finder, encoder, settings);
        else parse_loop<false, 2>(finder, encoder, settings);
    } else {
        if (quick) parse_loop<true, 1>(finder, encoder, settings);
        else parse_loop<true, 2>(finder, encoder, settings);
    }
}
