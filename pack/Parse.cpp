// Parse loops (see Parse.h). Relies on the match finder's state and inline
// linking steps and on the block encoder's record functions.
#include "pack/Parse.h"

#include "console/Console.h"
#include "pack/BlockEncoder.h"
#include "pack/MatchFinder.h"
#include "unpack/StreamTables.h"

namespace {

// Ring mode refreshes the progress figure after about this many coded bytes.
constexpr std::int32_t PROGRESS_STEP = 8192;

// The progress countdown of ring mode: it drops by one per literal and by
// the length per match; a match that brings it to 0 or below (methods 3
// and 4) or below 0 (methods 1 and 2) refreshes the figure.
class Progress {
public:
    explicit Progress(const PackSettings& settings) : coded_(uses_coded_lengths(settings.method)) {}
    void literals(std::int32_t n) { countdown_ -= n; }
    void match(std::int32_t length) {
        countdown_ -= length;
        if (coded_ ? countdown_ > 0 : countdown_ >= 0) return;
        countdown_ += PROGRESS_STEP;
        const MatchFinder& f = finder;
        if (f.job->show_progress)
            show_progress(f.remaining > 0 ? static_cast<std::uint32_t>(f.remaining) : 0, f.job->size);
    }
private:
    bool coded_;
    std::int32_t countdown_ = 0;
};

std::uint32_t ring_before(std::uint32_t p) { return p == 0 ? RING_SIZE - 1 : p - 1; }

// Offset (distance - 1) of a match at q with source s, across the ring.
std::uint32_t ring_offset(std::uint32_t q, std::uint32_t s) {
    return q > s ? q - s - 1 : q + RING_SIZE - s - 1;
}

void link_search_step() {
    ring_link();
    ring_find_match();
    ring_step();
}

// Links the next n positions without searching them.
void link_skipped(std::int32_t n) {
    for (; n > 0; --n) {
        ring_link();
        ring_step();
    }
}

bool parsing() { return finder.remaining > 0 && !writer.overflowed(); }

}  // namespace

void parse_ring(const PackSettings& settings) {
    MatchFinder& f = finder;
    Progress progress(settings);
    link_search_step();
    while (parsing()) {
        const std::int32_t prev_len = f.match_len;
        const std::uint32_t prev_pos = f.match_pos;
        const std::uint32_t p = f.pos;
        const std::uint32_t held = ring_before(p);
        link_search_step();
        if (prev_len < f.match_len || prev_len < f.threshold) {
            record_literal(f.window[held]);
            f.remaining -= 1;
            progress.literals(1);
            continue;
        }
        link_search_step();
        if (prev_len + 2 < f.match_len) {
            record_literal(f.window[held]);
            record_literal(f.window[p]);
            f.remaining -= 2;
            progress.literals(2);
            continue;
        }
        record_match(static_cast<std::uint32_t>(prev_len), ring_offset(held, prev_pos));
        f.remaining -= prev_len;
        progress.match(prev_len);
        link_skipped(prev_len - 3);
        link_search_step();
    }
}

void parse_ring_quick(const PackSettings& settings) {
    MatchFinder& f = finder;
    Progress progress(settings);
    link_search_step();
    while (parsing()) {
        const std::int32_t prev_len = f.match_len;
        const std::uint32_t prev_pos = f.match_pos;
        const std::uint32_t held = ring_before(f.pos);
        link_search_step();
        if (prev_len < f.match_len || prev_len < f.threshold) {
            record_literal(f.window[held]);
            f.remaining -= 1;
            progress.literals(1);
            continue;
        }
        record_match(static_cast<std::uint32_t>(prev_len), ring_offset(held, prev_pos));
        f.remaining -= prev_len;
        progress.match(prev_len);
        link_skipped(prev_len - 2);
        link_search_step();
    }
}

void parse_buffer() {
    MatchFinder& f = finder;
    buffer_find_match();
    while (parsing()) {
        const std::int32_t prev_len = f.match_len;
        const std::uint32_t prev_pos = f.match_pos;
        const std::uint32_t p = f.pos;
        const std::uint32_t held = p - 1;
        buffer_find_match();
        if (prev_len < f.match_len || prev_len < f.threshold) {
            record_literal(f.window[held]);
            f.remaining -= 1;
            continue;
        }
        buffer_find_match();
        if (prev_len + 2 < f.match_len) {
            record_literal(f.window[held]);
            record_literal(f.window[p]);
            f.remaining -= 2;
            continue;
        }
        record_match(static_cast<std::uint32_t>(prev_len), held - prev_pos - 1);
        f.remaining -= prev_len;
        f.pos = held + static_cast<std::uint32_t>(prev_len);
        buffer_find_match();
    }
}

void parse_buffer_quick() {
    MatchFinder& f = finder;
    buffer_find_match();
    while (parsing()) {
        const std::int32_t prev_len = f.match_len;
        const std::uint32_t prev_pos = f.match_pos;
        const std::uint32_t held = f.pos - 1;
        buffer_find_match();
        if (prev_len < f.match_len || prev_len < f.threshold) {
            record_literal(f.window[held]);
            f.remaining -= 1;
            continue;
        }
        record_match(static_cast<std::uint32_t>(prev_len), held - prev_pos - 1);
        f.remaining -= prev_len;
        f.pos = held + static_cast<std::uint32_t>(prev_len);
        buffer_find_match();
    }
}
