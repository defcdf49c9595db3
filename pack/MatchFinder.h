// The match finder of the compression engine: the window, hash chains
// over three-byte prefixes, the bounded search for the longest earlier
// match, and the two storage modes. One MatchFinder belongs to one Packer
// and owns its window and chains.
//
// Window: positions 0..317 are the preset area (254 zero bytes and the 64
// spaces that the decoder assumes before a stream), the input starts at
// position 318. Ring mode streams input of any size through RING_SIZE
// positions, bytes RING_SIZE .. RING_SIZE + 317 mirroring positions 0..317
// so that a comparison can run 318 bytes forward in one piece; the chains
// then hold only the last 31874 positions. Whole-buffer mode (small inputs
// of methods 3 and 4) reads the input once and links every position before
// the parse.
//
// The input is read only through read_with_crc, which counts it into
// job.input_read and feeds job.crc; the bytes are untrusted but only ever
// compared and copied, and every index into the window and the chains is
// bounded by construction, never by the data.
#pragma once
#include <cstdint>

#include "pack/Pack.h"
#include "unpack/StreamTables.h"

constexpr std::uint32_t LOOKAHEAD = 318;            // also the longest match
constexpr std::uint32_t INPUT_START = 318;          // first input position
constexpr std::uint32_t PRESET_ZEROS = 254;         // window bytes 0..253
constexpr std::uint32_t RING_SIZE = 32448;
constexpr std::uint32_t MIRROR_END = RING_SIZE + LOOKAHEAD;  // 32766
constexpr std::uint32_t SMALL_INPUT_LIMIT = 32130;  // also the first read
constexpr std::uint16_t NIL_POS = 32448;            // end of a chain
constexpr std::uint32_t HEAD_MARK_BASE = 32449;     // next[p] of a chain's newest p
constexpr std::uint32_t HASH_SIZE = 32768;
// prev and next are indexed by positions up to 32448 (the spare slot that
// absorbs writes on behalf of NIL_POS); the last search of whole-buffer
// mode can stand at 32449. A few more entries keep every index inside.
constexpr std::uint32_t CHAIN_ENTRIES = 32456;

// Ring mode reads in pieces of this size: large enough that the lookahead
// never falls below 318 bytes, small enough to keep the delete pointer
// ahead of every overwritten slot (318 + 256 = 574 positions).
constexpr std::int32_t REFILL_PIECE = 256;
// Ring mode starts unlinking this slot's successor: 574 positions ahead of
// the first input position.
constexpr std::uint32_t FIRST_DELETE = 573 + INPUT_START;

// Word-wide comparisons read up to this many bytes past the 318 compared.
constexpr std::uint32_t WINDOW_SLACK = 64;
constexpr std::uint32_t FINDER_WINDOW_BYTES = WINDOW_SIZE + WINDOW_SLACK;

// The last position a whole-buffer search can stand at: two past the
// input of the largest whole-buffer stream.
constexpr std::uint32_t LAST_BUFFER_SEARCH = INPUT_START + SMALL_INPUT_LIMIT + 1;

// The preset area is the 254 zeros and the decoder's 64 spaces.
static_assert(PRESET_ZEROS + PRESET_SPACES == INPUT_START);
// The longest match fits both length forms.
static_assert(LOOKAHEAD <= MAX_MATCH_DIRECT && LOOKAHEAD <= MAX_MATCH_CODED);
// Preloaded input is one first read's worth.
static_assert(PRELOAD_MAX == SMALL_INPUT_LIMIT);
// The ring and its mirror of the preset area lie in the window.
static_assert(MIRROR_END <= WINDOW_SIZE);
// The first read fills whole-buffer mode's window up to the ring's size.
static_assert(INPUT_START + SMALL_INPUT_LIMIT == RING_SIZE);
// Chain ends and head marks are values no position can have.
static_assert(NIL_POS == RING_SIZE && HEAD_MARK_BASE == NIL_POS + 1);
static_assert(HEAD_MARK_BASE + HASH_SIZE - 1 <= 0xFFFF);
// prev and next hold the spare slot NIL_POS and the last search's entry.
static_assert(NIL_POS < CHAIN_ENTRIES && LAST_BUFFER_SEARCH < CHAIN_ENTRIES);
// The delete pointer starts one lookahead and one refill piece past the
// first input position, so it stays ahead of every slot a refill writes.
static_assert(FIRST_DELETE + 1 == INPUT_START + LOOKAHEAD + REFILL_PIECE);
static_assert(REFILL_PIECE <= static_cast<std::int32_t>(LOOKAHEAD));
// A comparison (which reads no byte past the lookahead) stays inside the
// window, with eight bytes of slack to spare, in both modes.
static_assert(RING_SIZE - 1 + LOOKAHEAD + 8 <= FINDER_WINDOW_BYTES);
static_assert(LAST_BUFFER_SEARCH + LOOKAHEAD + 8 <= FINDER_WINDOW_BYTES);

struct MatchFinder {
    MatchFinder() = default;
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;
    ~MatchFinder();

    // Allocates the chains at first use; false when that fails.
    bool allocate_chains();

    // Prepare a stream of job.size bytes in ring or whole-buffer mode:
    // window, chains, first read, progress, threshold, preset links.
    void ring_init(PackJob& job, const PackSettings& settings);
    void buffer_init(PackJob& job, const PackSettings& settings);

    // Searches for the longest match at pos; sets match_len and match_pos.
    // The buffer form also advances pos by one.
    void ring_find_match();
    void buffer_find_match();

    // Reads the next piece of input in ring mode; a stop requested by the
    // job's events ends the parse.
    void ring_refill();

    // Shows how much input is left, when the job has events.
    void report_progress();

    // Ring insertion of pos (the hash takes the byte at pos + 2).
    void ring_link() {
        const std::uint32_t p = pos;
        hash = ((hash << 5) ^ window[p + 2]) & (HASH_SIZE - 1);
        const std::uint16_t old = head[hash];
        head[hash] = static_cast<std::uint16_t>(p);
        prev[p] = old;
        prev2[p] = prev[old];
        next[old] = static_cast<std::uint16_t>(p);
        next[p] = static_cast<std::uint16_t>(HEAD_MARK_BASE + hash);
        first_candidate = old;
        // The head entry of the position after next is random in a table
        // larger than the first-level cache: asking for it now hides most
        // of the wait when that position is linked.
        const std::uint32_t ahead = ((window[p + 9] << 10) ^ (window[p + 10] << 5) ^ window[p + 11]) & (HASH_SIZE - 1);
        __builtin_prefetch(head + ahead, 1);
    }

    // After every ring insertion: unlinks the oldest slot, advances pos and
    // refills when pos reaches the refill mark. Cutting the link of x (the
    // next newer position of the unlinked slot) also cuts the second link
    // of the position after x.
    void ring_step() {
        delete_ptr = delete_ptr + 1 == RING_SIZE ? 0 : delete_ptr + 1;
        const std::uint16_t x = next[delete_ptr];
        if (x >= HEAD_MARK_BASE) {
            head[x - HEAD_MARK_BASE] = NIL_POS;
        } else {
            prev[x] = NIL_POS;
            const std::uint16_t y = next[x];
            *(y >= HEAD_MARK_BASE ? prev2 + NIL_POS : prev2 + y) = NIL_POS;
        }
        pos = pos + 1 == RING_SIZE ? 0 : pos + 1;
        if (pos == refill_mark) ring_refill();
    }

    std::uint16_t* head = nullptr;    // HASH_SIZE entries
    std::uint16_t* prev = nullptr;    // CHAIN_ENTRIES entries
    std::uint16_t* next = nullptr;    // CHAIN_ENTRIES entries (ring mode)
    // prev2[p] = prev[prev[p]], kept in step with prev, so that a search
    // walks two links per wait for memory; the candidates are the same.
    std::uint16_t* prev2 = nullptr;   // CHAIN_ENTRIES entries
    // Whole-buffer mode: the hash of every position the last stream linked,
    // so the next stream empties only those chain heads instead of all.
    std::uint16_t* linked_hashes = nullptr;  // CHAIN_ENTRIES entries
    std::uint32_t linked_count = 0;
    bool heads_clear_but_linked = false;     // head is empty but for linked_hashes

    std::uint32_t hash = 0;           // running 15-bit hash
    std::uint32_t pos = 0;            // next position to link
    std::uint32_t first_candidate = NIL_POS;  // chain head met by the last link
    std::int32_t match_len = 0;       // result of the last search; 2: none
    std::uint32_t match_pos = 0;
    // Input bytes not yet coded (signed, and wide enough for every size an
    // entry holds, up to 4 GiB - 1).
    std::int64_t remaining = 0;
    std::uint32_t delete_ptr = 0;     // ring mode: the slot unlinked last
    std::uint32_t refill_mark = 0;    // ring mode: position of the next read
    std::int32_t candidates = 0;      // chain links examined per search
    std::int32_t threshold = 3;       // shortest match taken

    PackJob* job = nullptr;
    std::uint32_t unread = 0;         // input bytes the source may still give
    bool reads_input = false;         // false for preloaded input

    alignas(64) std::uint8_t window[FINDER_WINDOW_BYTES];

private:
    std::int32_t longest_match(std::uint32_t p, std::uint32_t first, std::uint32_t& found) const;
    void read_input(std::uint32_t i, std::uint32_t n);
    std::int32_t text_threshold(std::uint32_t placed) const;
    std::uint32_t start_stream(PackJob& job, const PackSettings& settings, bool whole_window);
    void set_threshold(const PackSettings& settings, std::uint32_t placed);
    void clear_chains_for_buffer(std::uint32_t last);
};
