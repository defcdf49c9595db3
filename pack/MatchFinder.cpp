// Match finder (see MatchFinder.h): stream set-up in both storage modes,
// the longest-match search, and the ring refill. Relies on read_with_crc
// (input) and on the job's events for progress and for stopping early.
#include "pack/MatchFinder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "format/Crc32.h"
#include "pack/MatchLength.h"

namespace {

// The text test looks at this many leading input bytes at most.
constexpr std::uint32_t TEXT_TEST_BYTES = 500;
constexpr std::uint32_t TEXT_CONTROL_LIMIT = 100;

std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The search shared by both modes: walks the chain from first, examining
// at most `candidates` links, and keeps the first (nearest) of the longest
// matches. Returns the length found (2 when none beats two bytes).
}  // namespace

std::int32_t MatchFinder::longest_match(std::uint32_t p, std::uint32_t first, std::uint32_t& found) const {
    const MatchFinder& f = *this;
    const std::uint8_t* const w = f.window;
    const std::uint8_t* const s = w + p;
    const std::uint16_t* const prev = f.prev;
    const std::uint16_t* const prev2 = f.prev2;
    const std::uint16_t start = load16(s);
    std::int32_t best = 2;
    std::uint16_t tail = load16(s + best - 1);
    found = first;
    std::uint32_t c = first;
    std::int32_t left = f.candidates;
    // Two links per step: prev2 holds the link after the next one, so the
    // walk waits for one load per two candidates.
    // Examines one candidate; true once a match of the longest length is
    // found. A candidate can beat best only if it agrees at 0..1 and at
    // best-1..best; these tests reject most links cheaply.
    auto examine = [&](std::uint32_t cand) {
        const std::uint8_t* const t = w + cand;
        if (load16(t + best - 1) != tail || load16(t) != start) return false;
        const auto len = static_cast<std::int32_t>(match_length::common_length(s, t, 2, LOOKAHEAD));
        if (len > best) {
            best = len;
            found = cand;
            if (len == static_cast<std::int32_t>(LOOKAHEAD)) return true;
            tail = load16(s + best - 1);
        }
        return false;
    };
    // Every link visited counts against the limit, whatever the tests say.
    while (c != NIL_POS && left > 0) {
        const std::uint32_t c1 = prev[c];
        const std::uint32_t c2 = prev2[c];
        if (examine(c)) break;
        if (--left == 0 || c1 == NIL_POS) break;
        if (examine(c1)) break;
        --left;
        c = c2;
    }
    return best;
}

// Reads up to n bytes of input to window index i, never more than the
// size the caller announced: a source that grew since then must not give
// an entry more bytes than its stream codes.
void MatchFinder::read_input(std::uint32_t i, std::uint32_t n) {
    MatchFinder& f = *this;
    if (!f.reads_input) return;
    n = std::min(n, f.unread);
    if (n == 0) return;
    const std::size_t got = read_with_crc(f.job->crc, f.job->input_read, f.window + i, n, *f.job->input);
    f.unread -= static_cast<std::uint32_t>(got);
}

void MatchFinder::report_progress() {
    if (job->events != nullptr)
        job->events->progress(remaining > 0 ? static_cast<std::uint32_t>(remaining) : 0, job->size);
}

// Raises the threshold to 4 for text: fewer than 100 control bytes (below
// 0x20, tabs to carriage returns excepted) among the first 500 input bytes.
std::int32_t MatchFinder::text_threshold(std::uint32_t placed) const {
    const std::uint8_t* in = window + INPUT_START;
    const std::uint32_t n = std::min(placed, TEXT_TEST_BYTES);
    std::uint32_t controls = 0;
    for (std::uint32_t i = 0; i < n && controls <= TEXT_CONTROL_LIMIT; ++i)
        if (in[i] < 0x20 && (in[i] < 0x09 || in[i] > 0x0D)) ++controls;
    return controls < TEXT_CONTROL_LIMIT ? 4 : 3;
}

// How far past the input a comparison can read in whole-buffer mode: a
// search stands at most two positions past the input and compares up to
// LOOKAHEAD bytes, eight at a time. Only these bytes need clearing there;
// the bytes beyond are never read.
constexpr std::uint32_t COMPARED_PAST_INPUT = LOOKAHEAD + 64;
static_assert(COMPARED_PAST_INPUT >= 2 + LOOKAHEAD + 8);

// Steps shared by both modes: counters, window preset, first read. Returns
// the number of input bytes placed in the window. After the input the
// window is cleared to the mirror's end for a whole window (ring mode),
// otherwise as far as a comparison can read.
std::uint32_t MatchFinder::start_stream(PackJob& job, const PackSettings& settings, bool whole_window) {
    MatchFinder& f = *this;
    f.job = &job;
    f.remaining = job.size;
    f.candidates = static_cast<std::int32_t>(settings.search_limit) - 1;
    f.hash = 0;
    f.pos = 0;
    f.match_len = 0;
    f.match_pos = 0;
    std::uint32_t placed;
    if (job.preloaded != nullptr) {
        // The data goes where read input would. The bytes after it are
        // cleared too, so the stream depends on the data alone.
        placed = std::min(job.size, PRELOAD_MAX);
        std::memset(f.window, 0, PRESET_ZEROS);
        std::memcpy(f.window + INPUT_START, job.preloaded, placed);
        std::memset(f.window + INPUT_START + placed, 0, MIRROR_END - INPUT_START - placed);
        f.reads_input = false;
        f.unread = 0;
    } else {
        std::memset(f.window, 0, PRESET_ZEROS);
        f.reads_input = true;
        f.unread = job.size;
        const std::uint32_t before = job.input_read;
        read_input(INPUT_START, SMALL_INPUT_LIMIT);
        placed = job.input_read - before;
        const std::uint32_t end = INPUT_START + placed;
        const std::uint32_t clear_end = whole_window ? MIRROR_END : std::min(MIRROR_END, end + COMPARED_PAST_INPUT);
        std::memset(f.window + end, 0, clear_end - end);
    }
    std::memset(f.window + PRESET_ZEROS, 0x20, INPUT_START - PRESET_ZEROS);
    return placed;
}

void MatchFinder::set_threshold(const PackSettings& settings, std::uint32_t placed) {
    threshold = settings.raise_text_threshold ? text_threshold(placed) : 3;
}

MatchFinder::~MatchFinder() {
    delete[] head;
    delete[] prev;
    delete[] prev2;
    delete[] next;
    delete[] linked_hashes;
}

bool MatchFinder::allocate_chains() {
    MatchFinder& f = *this;
    if (f.head != nullptr) return true;
    auto* head = new (std::nothrow) std::uint16_t[HASH_SIZE];
    auto* prev = new (std::nothrow) std::uint16_t[CHAIN_ENTRIES];
    auto* prev2 = new (std::nothrow) std::uint16_t[CHAIN_ENTRIES];
    auto* next = new (std::nothrow) std::uint16_t[CHAIN_ENTRIES];
    auto* linked_hashes = new (std::nothrow) std::uint16_t[CHAIN_ENTRIES];
    if (head == nullptr || prev == nullptr || prev2 == nullptr || next == nullptr ||
        linked_hashes == nullptr) {
        delete[] head;
        delete[] prev;
        delete[] prev2;
        delete[] next;
        delete[] linked_hashes;
        return false;
    }
    f.linked_hashes = linked_hashes;
    f.head = head;
    f.prev = prev;
    f.prev2 = prev2;
    f.next = next;
    return true;
}

void MatchFinder::ring_init(PackJob& job, const PackSettings& settings) {
    MatchFinder& f = *this;
    std::fill_n(f.head, HASH_SIZE, NIL_POS);
    std::fill_n(f.prev, CHAIN_ENTRIES, NIL_POS);
    std::fill_n(f.next, CHAIN_ENTRIES, NIL_POS);
    std::fill_n(f.prev2, CHAIN_ENTRIES, NIL_POS);
    f.heads_clear_but_linked = false;  // the ring links heads as it goes
    const std::uint32_t placed = start_stream(job, settings, true);
    report_progress();
    set_threshold(settings, placed);
    for (f.pos = 0; f.pos < INPUT_START; ++f.pos) ring_link();
    f.pos = INPUT_START;
    f.delete_ptr = FIRST_DELETE;
    f.refill_mark = placed;
}

// Empties the chains for a whole-buffer stream: the heads the last such
// stream linked (all of them after a ring stream or at first use), and the
// chain links a search can read past the last position linked now. Every
// other link is written before it is read, so the stream comes out as if
// all had been emptied.
void MatchFinder::clear_chains_for_buffer(std::uint32_t last) {
    MatchFinder& f = *this;
    if (f.heads_clear_but_linked) {
        for (std::uint32_t i = 0; i < f.linked_count; ++i) f.head[f.linked_hashes[i]] = NIL_POS;
    } else {
        std::fill_n(f.head, HASH_SIZE, NIL_POS);
    }
    const std::uint32_t tail_end = std::min(CHAIN_ENTRIES, last + 1 + 16);
    std::fill(f.prev + last + 1, f.prev + tail_end, NIL_POS);
    f.prev[NIL_POS] = NIL_POS;
    f.linked_count = last + 1;
    f.heads_clear_but_linked = true;
}

void MatchFinder::buffer_init(PackJob& job, const PackSettings& settings) {
    MatchFinder& f = *this;
    const bool read_taken = job.preloaded == nullptr;
    const std::uint32_t placed = start_stream(job, settings, false);
    clear_chains_for_buffer(INPUT_START - 1 + placed);
    if (read_taken) report_progress();
    set_threshold(settings, placed);
    // Link every position in advance: the preset area and the input.
    const std::uint8_t* const w = f.window;
    std::uint16_t* const head = f.head;
    std::uint16_t* const prev = f.prev;
    std::uint32_t h = 0;
    const std::uint32_t last = INPUT_START - 1 + placed;
    std::uint16_t* const linked = f.linked_hashes;
    for (std::uint32_t p = 0; p <= last; ++p) {
        h = ((h << 5) ^ w[p + 2]) & (HASH_SIZE - 1);
        linked[p] = static_cast<std::uint16_t>(h);
        prev[p] = head[h];
        f.prev2[p] = prev[head[h]];
        head[h] = static_cast<std::uint16_t>(p);
    }
    f.pos = INPUT_START;
}

void MatchFinder::ring_find_match() {
    MatchFinder& f = *this;
    std::uint32_t found;
    std::int32_t best = longest_match(f.pos, f.first_candidate, found);
    f.match_len = static_cast<std::int32_t>(std::min<std::int64_t>(best, f.remaining));
    f.match_pos = found;
}

void MatchFinder::buffer_find_match() {
    MatchFinder& f = *this;
    std::uint32_t found;
    std::int32_t best = longest_match(f.pos, f.prev[f.pos], found);
    f.match_len = static_cast<std::int32_t>(std::min<std::int64_t>(best, f.remaining));
    f.match_pos = found;
    ++f.pos;
}

void MatchFinder::ring_refill() {
    MatchFinder& f = *this;
    const auto k = static_cast<std::int32_t>(std::min<std::int64_t>(REFILL_PIECE, f.remaining));
    if (k > 0) {
        const auto n = static_cast<std::uint32_t>(k);
        std::uint32_t i = f.refill_mark + INPUT_START;
        if (i + n <= MIRROR_END) {
            read_input(i, n);
        } else {
            read_input(i, MIRROR_END - i);
            read_input(INPUT_START, n - (MIRROR_END - i));
        }
        i += n;
        if (i > RING_SIZE) std::memcpy(f.window, f.window + RING_SIZE, std::min(i - RING_SIZE, LOOKAHEAD));
        if (i >= MIRROR_END) i -= RING_SIZE;
        f.refill_mark = i - INPUT_START;
    }
    if (f.job->events != nullptr && f.job->events->stop_requested()) f.remaining = 0;
}
