// The optimal-parsing mode's stream loop (see OptimalPacker.h). Relies on
// the match tree, the parse, the block planning and the block encoder.
#include "pack/OptimalPacker.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "format/Crc32.h"

namespace {

// The window before the segment being parsed: every distance the format
// can send.
constexpr std::uint32_t HISTORY = WINDOW_SIZE;
// Input parsed as one stretch. Longer segments give the block split more
// room and cross fewer segment edges (where a match is cut and a block
// ends), at the cost of memory for the match cache, the parse and the
// symbols, about 40 bytes per segment byte, in every packer of a run. On
// the corpus 64 KiB segments are 0.08 % larger than 512 KiB ones (32 KiB
// ones 0.18 %, 16 KiB ones 3 %) and take a tenth of the memory; a run with
// every core fits 10 such packers in its 64 MiB.
constexpr std::uint32_t SEGMENT_MAX = 1u << 16;
// The longest last block of a segment that is planned again with the next
// segment: longer ones go out as planned, so that every segment moves on
// by at least the rest, an eighth of a segment, and no input is planned
// more than eight times. Against a bound of half a segment this saves
// 2 KB on the corpus, for less than a tenth more time; carrying
// every last block (bounded only by the first block going out) saved
// 0.8 KB more, at a sixth more time.
constexpr std::uint32_t CARRY_MAX = SEGMENT_MAX - SEGMENT_MAX / 8;
// Bytes read beyond a segment so that matches near its end are compared
// over the longest length.
constexpr std::uint32_t LOOKAHEAD_BYTES = MAX_MATCH_CODED;
constexpr std::uint32_t BUFFER_BYTES = HISTORY + SEGMENT_MAX + LOOKAHEAD_BYTES;
// Preset positions entered in the tree at the start of a stream: the 64
// spaces and enough of the zeros before them for a full-length match.
// Entering all 32704 zeros would cost more time on small inputs than the
// rare longer reach can win.
constexpr std::uint32_t PRESET_LINKED = PRESET_SPACES + 2 * MAX_MATCH_CODED;
// Tree nodes visited per position: deeper finds more distant matches of
// each length, at a time cost that grows about linearly. On the corpus 64
// saves 3.1 KB against 48, for about a tenth more time; 96 saves no more.
constexpr int TREE_DEPTH = 64;
// A match this long is taken as found: the walk stops, and the positions
// it covers are entered in the tree without a search.
constexpr std::uint32_t NICE_LENGTH = 258;
// Matches cached per segment: about this many per position on average;
// a segment whose cache fills ends early.
constexpr std::uint32_t CACHE_PER_POSITION = 3;
// Rounds of the segment-wide parse (each with the costs counted from the
// last) and of each block's own parse with its real code lengths. More
// rounds shave a little more at a time cost of one parse each.
constexpr int SEGMENT_ROUNDS = 3;
// Passes over a plan's block ends that move them where that saves bits
// (each pass but the last moves at least one).
constexpr int SHIFT_PASSES = 8;
constexpr int BLOCK_ROUNDS = 2;
// Stretches shorter than this take more rounds (while they still gain):
// a round there costs little, and small files are where every byte of the
// few blocks shows.
constexpr std::uint32_t SHORT_STRETCH = 1u << 13;
constexpr int SHORT_SEGMENT_ROUNDS = 8;
constexpr int SHORT_BLOCK_ROUNDS = 6;
static_assert(SHORT_SEGMENT_ROUNDS >= SEGMENT_ROUNDS && SHORT_BLOCK_ROUNDS >= BLOCK_ROUNDS);
// Cost of a symbol that a block's code does not hold yet, in bits.
constexpr std::uint32_t UNUSED_SYMBOL_BITS = 14;

static_assert(PRESET_LINKED < HISTORY);
static_assert(NICE_LENGTH <= MAX_MATCH_CODED && NICE_LENGTH >= MIN_MATCH);
static_assert(CACHE_PER_POSITION > 0 && TREE_DEPTH + 1 < static_cast<int>(SEGMENT_MAX));
// A full block of the encoder codes more input than its symbol count; a
// segment holds at least two such blocks.
static_assert(SEGMENT_MAX >= 2 * BLOCK_SYMBOLS_MAX);

// The symbol lists of a segment, each taken at its full size at once: the
// two plans, a trial parse, the refined blocks and the block being
// refined. A parse of n positions gives at most n symbols.
constexpr std::size_t SYMBOL_LISTS = 5;
constexpr std::size_t CACHE_FIRSTS = std::size_t{SEGMENT_MAX} + 1;
constexpr std::size_t CACHE_MATCHES = std::size_t{SEGMENT_MAX} * CACHE_PER_POSITION + TREE_DEPTH + 1;
// What a packer holds at most: the input buffer, the tree, the match
// cache, the parse's costs and choices, the symbol lists (four bytes a
// position each), the code-length search of the widest alphabet, and the
// method tables; the rest of OPTIMAL_PACKER_MEMORY (512 KiB at least) is
// left for the block encoder, the lists of block ends and counts that grow
// with the blocks of a segment, the reader's buffer and the thread's
// stack. Every list of a segment's size is taken whole by allocate(), so
// none is ever copied into a larger one (which would hold both for a
// moment and leave the smaller behind, free but not given back).
constexpr std::size_t TABLES_BYTES = BUFFER_BYTES + MatchTree::MEMORY + CACHE_FIRSTS * sizeof(std::uint32_t) +
                                     CACHE_MATCHES * sizeof(TreeMatch) +
                                     std::size_t{SEGMENT_MAX + 4} * sizeof(std::uint32_t) +
                                     std::size_t{SEGMENT_MAX + 1} * sizeof(LzSymbol) +
                                     SYMBOL_LISTS * std::size_t{SEGMENT_MAX} * sizeof(LzSymbol) +
                                     BlockSizer::SEARCH_MEMORY + sizeof(SymbolCoding);
static_assert(TABLES_BYTES + (512u << 10) <= OPTIMAL_PACKER_MEMORY);

// Methods tried, in order of preference on equal size.
constexpr int METHOD_ORDER[] = {4, 3, 2, 1};

}  // namespace

bool OptimalPacker::allocate() {
    if (buffer_) return true;
    if (!tree_.allocate() || !parser_.reserve(SEGMENT_MAX) || !sizer_.reserve_search()) return false;
    try {
        cache_.first.reserve(CACHE_FIRSTS);
        cache_.matches.reserve(CACHE_MATCHES);
        for (std::vector<LzSymbol>* list : {&plans_[0].symbols, &plans_[1].symbols, &trial_, &refined_, &scratch_})
            list->reserve(SEGMENT_MAX);
    } catch (const std::bad_alloc&) {
        return false;
    }
    buffer_.reset(new (std::nothrow) std::uint8_t[BUFFER_BYTES]);
    return buffer_ != nullptr;
}

// The match cache grows, within what allocate() took, to what the longest
// segment so far needs: small inputs never touch the memory of a full one.
bool OptimalPacker::size_cache(std::uint32_t segment) {
    const std::size_t entries = std::size_t{segment} * CACHE_PER_POSITION + TREE_DEPTH + 1;
    try {
        if (cache_.first.size() < segment + 1) cache_.first.resize(segment + 1);
        if (cache_.matches.size() < entries) cache_.matches.resize(entries);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Reads input after the valid bytes until the buffer is full or the input
// ends (or a stop is asked for).
void OptimalPacker::fill_buffer() {
    std::uint8_t* const buf = buffer_.get();
    if (preloaded_ != nullptr) {
        const std::uint32_t n = std::min(unread_, BUFFER_BYTES - filled_);
        std::memcpy(buf + filled_, preloaded_, n);
        preloaded_ += n;
        unread_ -= n;
        filled_ += n;
    } else {
        while (!stopped_ && unread_ > 0 && filled_ < BUFFER_BYTES) {
            if (job_->events != nullptr && job_->events->stop_requested()) {
                stopped_ = true;
                break;
            }
            const std::uint32_t n = std::min(unread_, BUFFER_BYTES - filled_);
            const std::size_t got = read_with_crc(job_->crc, job_->input_read, buf + filled_, n, *job_->input);
            if (got == 0) {
                ended_ = true;
                break;
            }
            unread_ -= static_cast<std::uint32_t>(got);
            filled_ += static_cast<std::uint32_t>(got);
        }
    }
}

// Searches and enters every position up to segment_end; returns where the
// segment ends, earlier when the match cache is full.
std::uint32_t OptimalPacker::find_matches(std::uint32_t segment_end, std::uint32_t data_end) {
    const std::uint8_t* const buf = buffer_.get();
    TreeMatch* const matches = cache_.matches.data();
    std::uint32_t* const first = cache_.first.data();
    if (searched_ == HISTORY) first[0] = 0;
    std::uint32_t used = first[searched_ - HISTORY];
    std::uint32_t skip_until = searched_;
    std::uint16_t skip_offset = 0;
    for (std::uint32_t p = searched_; p < segment_end; ++p) {
        first[p - HISTORY] = used;
        if (used + TREE_DEPTH + 1 > cache_.matches.size()) {
            segment_end = p;
            break;
        }
        const std::uint32_t avail = data_end - p;
        if (avail < MIN_MATCH) continue;
        if (p < skip_until) {
            // Inside a long match: only its rest is offered, so that a
            // parse that takes a shorter part of it can go on from here.
            tree_.insert(buf, p, avail, 0, NICE_LENGTH, TREE_DEPTH, nullptr);
            if (skip_until - p >= MIN_MATCH)
                matches[used++] = TreeMatch{static_cast<std::uint16_t>(skip_until - p), skip_offset};
            continue;
        }
        // Matches run on past the segment's end: a stretch carried over
        // into the next segment keeps them, and each parse cuts them at
        // its own end.
        const int n = tree_.insert(buf, p, avail, avail, NICE_LENGTH, TREE_DEPTH, matches + used);
        used += static_cast<std::uint32_t>(n);
        if (n > 0 && matches[used - 1].length >= NICE_LENGTH) {
            // No further than the longest match of every method, so
            // that each finds a fresh match where its longest one ends.
            skip_until = p + std::min<std::uint32_t>(matches[used - 1].length, MAX_MATCH_DIRECT);
            skip_offset = matches[used - 1].offset;
        }
    }
    first[segment_end - HISTORY] = used;
    searched_ = segment_end;
    return segment_end;
}

// The symbols of one block parsed again over its input from..to with the
// code lengths its present symbols get, as long as that makes it smaller.
void OptimalPacker::refine_block(std::uint32_t from, std::uint32_t to, const LzSymbol* begin, const LzSymbol* end,
                                 std::vector<LzSymbol>& out) {
    scratch_.assign(begin, end);
    counts_.clear();
    counts_.add_all(scratch_.data(), scratch_.data() + scratch_.size(), coding_);
    std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
    std::uint8_t distance_lengths[DIST_SYMBOLS_MAX];
    std::uint64_t best = sizer_.best_lengths(counts_, coding_, litlen_lengths, distance_lengths, false);
    const int rounds = to - from < SHORT_STRETCH ? SHORT_BLOCK_ROUNDS : BLOCK_ROUNDS;
    for (int round = 0; round < rounds; ++round) {
        model_.from_lengths(coding_, litlen_lengths, distance_lengths, UNUSED_SYMBOL_BITS);
        trial_.clear();
        parser_.parse(buffer_.get() + HISTORY, cache_, from, to, model_, coding_, trial_);
        counts_.clear();
        counts_.add_all(trial_.data(), trial_.data() + trial_.size(), coding_);
        const std::uint64_t bits = sizer_.best_lengths(counts_, coding_, litlen_lengths, distance_lengths, false);
        if (bits >= best) break;
        best = bits;
        scratch_.swap(trial_);
    }
    out.insert(out.end(), scratch_.begin(), scratch_.end());
}

void OptimalPacker::plan_segment(int method, std::uint32_t segment_end, std::uint32_t capacity, Plan& plan) {
    coding_.set_method(method);
    const std::uint8_t* const data = buffer_.get() + HISTORY;
    const std::uint32_t n = segment_end - HISTORY;
    std::vector<LzSymbol>& symbols = plan.symbols;
    symbols.clear();
    parser_.longest_first(data, cache_, 0, n, coding_, symbols);
    const int rounds = n < SHORT_STRETCH ? SHORT_SEGMENT_ROUNDS : SEGMENT_ROUNDS;
    for (int round = 0; round < rounds; ++round) {
        // The first costs of a segment after the first come from what the
        // last segment's plan used together with this segment's longest
        // matches: the plan knows how the stream codes so far, the longest
        // matches what this stretch holds.
        if (round == 0 && has_previous_) counts_ = previous_;
        else counts_.clear();
        counts_.add_all(symbols.data(), symbols.data() + symbols.size(), coding_);
        model_.from_counts(coding_, counts_);
        trial_.clear();
        parser_.parse(data, cache_, 0, n, model_, coding_, trial_);
        // A parse that its own counts give again is where the rounds end.
        const bool same = std::equal(trial_.begin(), trial_.end(), symbols.begin(), symbols.end(),
                                     [](const LzSymbol& a, const LzSymbol& b) {
                                         return a.length == b.length && a.value == b.value;
                                     });
        symbols.swap(trial_);
        if (same) break;
    }
    std::vector<std::uint32_t>& ends = ends_;
    splitter_.split(symbols, capacity, coding_, sizer_, ends);
    // Each block again with its own codes; its input stretch follows from
    // the symbols it holds.
    plan.method = method;
    joined_.assign(ends.size(), 1);
    refine_blocks(plan, ends, capacity);
    merge_blocks(plan, capacity);
    // A block joined from several was parsed in parts with the codes of
    // each part: parsed again with its own codes, it gets smaller where
    // the parts differed. The blocks are then joined once more.
    if (std::find(joined_.begin(), joined_.end(), 1) != joined_.end()) {
        ends.swap(plan.block_ends);
        refine_blocks(plan, ends, capacity);
        merge_blocks(plan, capacity);
    }
    for (int pass = 0; pass < SHIFT_PASSES; ++pass)
        if (!shift_ends(plan, capacity)) break;
}

namespace {

void remove_symbol(SymbolCounts& counts, const LzSymbol& s, const SymbolCoding& coding) {
    --counts.symbols;
    if (s.length == 0) {
        --counts.litlen[s.value];
        return;
    }
    --counts.litlen[coding.litlen_of_length(s.length)];
    const std::uint32_t code = coding.distance_code(s.value);
    --counts.distance[code];
    counts.extra_bits -= coding.length_extra(s.length) + coding.distance_extra(code);
}

// A quick figure for the bits of counted symbols sent as one block, to
// rank the places an end may move to: their entropy, extra bits and a
// price per used symbol for its code length in the table.
double estimate_bits(const SymbolCounts& counts) {
    constexpr double TABLE_BITS_PER_SYMBOL = 4.0;
    double bits = static_cast<double>(counts.extra_bits);
    std::uint64_t matches = 0;
    for (const std::uint32_t c : counts.distance) matches += c;
    const double total = static_cast<double>(counts.symbols);
    for (const std::uint32_t c : counts.litlen)
        if (c != 0) bits += c * std::log2(total / c) + TABLE_BITS_PER_SYMBOL;
    for (const std::uint32_t c : counts.distance)
        if (c != 0) bits += c * std::log2(static_cast<double>(matches) / c) + TABLE_BITS_PER_SYMBOL;
    return bits;
}

}  // namespace

// Moves each end between two blocks by a few symbols either way where the
// two blocks then cost less: the split chose its ends on the segment's
// parse, before each block was parsed again with its own codes. The
// places are ranked by an estimate and the best one is taken when its
// exact bits are smaller. True when an end moved; the plan's bits are
// summed again.
bool OptimalPacker::shift_ends(Plan& plan, std::uint32_t capacity) {
    static constexpr int STEPS[] = {-1024, -256, -64, -16, -4, 4, 16, 64, 256, 1024};
    const LzSymbol* const s = plan.symbols.data();
    std::vector<std::uint32_t>& ends = plan.block_ends;
    const std::size_t blocks = ends.size();
    if (blocks < 2) return false;
    block_counts_.resize(blocks);
    block_bits_.resize(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        SymbolCounts& c = block_counts_[b];
        c.clear();
        c.add_all(s + (b == 0 ? 0 : ends[b - 1]), s + ends[b], coding_);
        block_bits_[b] = sizer_.best_lengths(c, coding_, litlen_, distance_, false);
    }
    bool moved = false;
    for (std::size_t b = 0; b + 1 < blocks; ++b) {
        const std::uint32_t lo = b == 0 ? 0 : ends[b - 1];
        const std::uint32_t end = ends[b];
        const std::uint32_t hi = ends[b + 1];
        const double now = estimate_bits(block_counts_[b]) + estimate_bits(block_counts_[b + 1]);
        double best = now;
        std::uint32_t best_end = end;
        for (const int step : STEPS) {
            const std::int64_t at = std::int64_t{end} + step;
            if (at <= std::int64_t{lo} || at >= std::int64_t{hi}) continue;
            const auto to = static_cast<std::uint32_t>(at);
            // Neither block may grow past the capacity: the encoder would
            // cut it where its lists fill, with codes not chosen for it.
            if (to - lo > capacity || hi - to > capacity) continue;
            left_ = block_counts_[b];
            right_ = block_counts_[b + 1];
            for (std::uint32_t i = std::min(end, to); i < std::max(end, to); ++i) {
                if (to < end) {
                    remove_symbol(left_, s[i], coding_);
                    right_.add(s[i], coding_);
                } else {
                    remove_symbol(right_, s[i], coding_);
                    left_.add(s[i], coding_);
                }
            }
            const double bits = estimate_bits(left_) + estimate_bits(right_);
            if (bits < best) {
                best = bits;
                best_end = to;
            }
        }
        if (best_end == end) continue;
        left_.clear();
        left_.add_all(s + lo, s + best_end, coding_);
        right_.clear();
        right_.add_all(s + best_end, s + hi, coding_);
        const std::uint64_t left_bits = sizer_.best_lengths(left_, coding_, litlen_, distance_, false);
        const std::uint64_t right_bits = sizer_.best_lengths(right_, coding_, litlen_, distance_, false);
        if (left_bits + right_bits >= block_bits_[b] + block_bits_[b + 1]) continue;
        ends[b] = best_end;
        block_counts_[b] = left_;
        block_counts_[b + 1] = right_;
        block_bits_[b] = left_bits;
        block_bits_[b + 1] = right_bits;
        moved = true;
    }
    plan.bits = 0;
    for (const std::uint64_t bits : block_bits_) plan.bits += bits;
    return moved;
}

// Parses again each block of the plan's symbols that ends at an entry of
// ends whose joined_ flag is set (each with its own codes), keeps the
// others as they are, and leaves the blocks in plan.block_ends.
void OptimalPacker::refine_blocks(Plan& plan, const std::vector<std::uint32_t>& ends, std::uint32_t capacity) {
    const std::vector<LzSymbol>& symbols = plan.symbols;
    std::vector<LzSymbol>& refined = refined_;
    refined.clear();
    plan.block_ends.clear();
    std::uint32_t at = 0;
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < ends.size(); ++b) {
        const std::uint32_t end = ends[b];
        std::uint32_t to = at;
        for (std::uint32_t i = start; i < end; ++i) to += symbols[i].length == 0 ? 1 : symbols[i].length;
        const std::size_t before = refined.size();
        if (joined_[b] != 0) refine_block(at, to, symbols.data() + start, symbols.data() + end, refined);
        else refined.insert(refined.end(), symbols.begin() + start, symbols.begin() + end);
        // A block that grew past the capacity goes out in pieces.
        for (std::size_t piece = before; piece < refined.size(); piece += capacity)
            plan.block_ends.push_back(static_cast<std::uint32_t>(std::min(refined.size(), piece + capacity)));
        at = to;
        start = end;
    }
    plan.symbols.swap(refined);
}

// Joins neighbouring blocks wherever one block costs less than two (the
// parse of each may have made them alike), and sums up the plan's bits;
// joined_ tells for each block left whether it was joined.
void OptimalPacker::merge_blocks(Plan& plan, std::uint32_t capacity) {
    const LzSymbol* const s = plan.symbols.data();
    std::vector<std::uint32_t>& merged = merged_;
    merged.clear();
    joined_.clear();
    bool joined = false;
    std::uint32_t start = 0;  // of the block being grown
    std::uint64_t start_bits = 0;
    std::uint32_t end = 0;
    plan.bits = 0;
    for (const std::uint32_t next_end : plan.block_ends) {
        counts_.clear();
        counts_.add_all(s + end, s + next_end, coding_);
        const std::uint64_t next_bits = sizer_.best_lengths(counts_, coding_, litlen_, distance_, false);
        if (end != 0 && next_end - start <= capacity) {
            counts_.clear();
            counts_.add_all(s + start, s + next_end, coding_);
            const std::uint64_t both = sizer_.best_lengths(counts_, coding_, litlen_, distance_, false);
            if (both <= start_bits + next_bits) {
                start_bits = both;
                end = next_end;
                joined = true;
                continue;
            }
        }
        if (end != 0) {
            merged.push_back(end);
            joined_.push_back(joined ? 1 : 0);
            plan.bits += start_bits;
        }
        joined = false;
        start = end;
        start_bits = next_bits;
        end = next_end;
    }
    if (end != 0) {
        merged.push_back(end);
        joined_.push_back(joined ? 1 : 0);
        plan.bits += start_bits;
    }
    plan.block_ends.swap(merged);
}

// The bits of a plan's blocks if their symbols were sent with another
// method; a match longer than that method's longest counts as several.
std::uint64_t OptimalPacker::recost(const Plan& plan, int method) {
    coding_.set_method(method);
    const auto max_match = static_cast<std::uint32_t>(coding_.max_match());
    std::uint64_t bits = 0;
    std::uint32_t i = 0;
    for (const std::uint32_t end : plan.block_ends) {
        counts_.clear();
        for (; i < end; ++i) {
            LzSymbol s = plan.symbols[i];
            while (s.length > max_match) {
                const auto part = static_cast<std::uint16_t>(std::min<std::uint32_t>(max_match, s.length - MIN_MATCH));
                counts_.add(LzSymbol{part, s.value}, coding_);
                s.length = static_cast<std::uint16_t>(s.length - part);
            }
            counts_.add(s, coding_);
        }
        bits += sizer_.best_lengths(counts_, coding_, litlen_, distance_, false);
    }
    return bits;
}

void OptimalPacker::emit(const Plan& plan, std::size_t blocks, [[maybe_unused]] std::uint32_t capacity,
                         BlockEncoder& encoder) {
    std::uint32_t i = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t end = plan.block_ends[b];
        // Every step of the plan keeps its blocks within the capacity.
        assert(end - i <= capacity && capacity < encoder.capacity());
        counts_.clear();
        counts_.add_all(plan.symbols.data() + i, plan.symbols.data() + end, coding_);
        sizer_.best_lengths(counts_, coding_, litlen_, distance_, true);
        for (; i < end; ++i) {
            const LzSymbol s = plan.symbols[i];
            if (s.length == 0) encoder.record_literal(static_cast<std::uint8_t>(s.value));
            else encoder.record_match(s.length, s.value);
        }
        encoder.end_block_with(litlen_, distance_, sizer_.table());
        if (encoder.overflowed()) return;
    }
}

// Moves the last window of input before `keep` (where the next segment
// begins), and what was read after it, to the front of the buffer; the
// matches cached for the positions from keep on move with them.
void OptimalPacker::slide(std::uint32_t keep) {
    const std::uint32_t shift = keep - HISTORY;
    std::memmove(buffer_.get(), buffer_.get() + shift, filled_ - shift);
    filled_ -= shift;
    tree_.rebase(shift);
    std::uint32_t* const first = cache_.first.data();
    const std::uint32_t base = first[keep - HISTORY];
    const std::uint32_t kept = searched_ - keep;
    std::memmove(cache_.matches.data(), cache_.matches.data() + base,
                 (first[searched_ - HISTORY] - base) * sizeof(TreeMatch));
    for (std::uint32_t i = 0; i <= kept; ++i) first[i] = first[i + shift] - base;
    searched_ -= shift;
}

PackStatus OptimalPacker::pack(PackJob& job, const PackSettings& settings, BlockEncoder& encoder) {
    if (!size_cache(std::min(job.size, SEGMENT_MAX))) return PackStatus::out_of_memory;
    job_ = &job;
    preloaded_ = job.preloaded;
    unread_ = job.size;
    stopped_ = false;
    ended_ = false;
    std::uint8_t* const buf = buffer_.get();
    // The decoder's preset window: zeros, then spaces right before the
    // first input byte.
    std::memset(buf, 0, HISTORY - PRESET_SPACES);
    std::memset(buf + HISTORY - PRESET_SPACES, 0x20, PRESET_SPACES);
    filled_ = HISTORY;
    // One symbol short of the encoder's capacity, so that no block fills
    // it: a full block would go out at once with the codes of its counts,
    // not with those chosen here.
    const std::uint32_t capacity = encoder.capacity() - 1;
    int method = settings.method;
    bool started = false;
    std::uint32_t coded = 0;
    bool first = true;
    has_previous_ = false;
    fill_buffer();
    // The preset positions compare into the input, so they are entered
    // once the first input is there.
    tree_.reset();
    searched_ = HISTORY;
    for (std::uint32_t p = HISTORY - PRESET_LINKED; p < HISTORY; ++p)
        tree_.insert(buf, p, filled_ - p, 0, NICE_LENGTH, TREE_DEPTH, nullptr);
    while (filled_ > HISTORY) {
        const bool more = unread_ > 0 && !stopped_ && !ended_;
        std::uint32_t segment_end = std::min(filled_, HISTORY + SEGMENT_MAX);
        if (more) segment_end = std::min(segment_end, filled_ - LOOKAHEAD_BYTES);
        segment_end = find_matches(segment_end, filled_);
        Plan* best = &plans_[0];
        if (first && settings.choose_method) {
            // The other methods are planned in full only where the symbols
            // of the first choice, coded their way, already come out
            // smaller: most often none is, and one plan is all it costs.
            plan_segment(METHOD_ORDER[0], segment_end, capacity, plans_[0]);
            const Plan& first_choice = plans_[0];
            std::uint64_t recosted[std::size(METHOD_ORDER)];
            for (std::size_t m = 1; m < std::size(METHOD_ORDER); ++m)
                recosted[m] = recost(first_choice, METHOD_ORDER[m]);
            const std::uint64_t first_bits = first_choice.bits;
            for (std::size_t m = 1; m < std::size(METHOD_ORDER); ++m) {
                if (recosted[m] >= first_bits) continue;
                plan_segment(METHOD_ORDER[m], segment_end, capacity, plans_[1]);
                if (plans_[1].bits < best->bits) std::swap(plans_[0], plans_[1]);
            }
            method = best->method;
            coding_.set_method(method);
        } else {
            plan_segment(method, segment_end, capacity, *best);
        }
        if (!started) {
            encoder.start_stream(job, method);
            started = true;
        }
        const bool last = segment_end == filled_ && (unread_ == 0 || stopped_ || ended_);
        // The last block of a full segment is planned again with the next
        // one, unless it is nearly all of the segment: its end was only
        // where the segment ended, and there its matches were cut.
        std::size_t blocks = best->block_ends.size();
        std::uint32_t keep = segment_end;
        if (!last && blocks >= 2 && segment_end == HISTORY + SEGMENT_MAX) {
            std::uint32_t start = HISTORY;
            for (std::uint32_t i = 0; i < best->block_ends[blocks - 2]; ++i) {
                const LzSymbol sym = best->symbols[i];
                start += sym.length == 0 ? 1 : sym.length;
            }
            if (segment_end - start <= CARRY_MAX) {
                keep = start;
                --blocks;
            }
        }
        emit(*best, blocks, capacity, encoder);
        if (encoder.overflowed()) break;
        // Counted with the method now fixed for the stream, carried block
        // included.
        previous_.clear();
        previous_.add_all(best->symbols.data(), best->symbols.data() + best->symbols.size(), coding_);
        has_previous_ = true;
        coded += keep - HISTORY;
        if (job.events != nullptr) job.events->progress(job.size - std::min(job.size, coded), job.size);
        first = false;
        if (last) break;  // nothing left to slide for
        slide(keep);
        fill_buffer();
    }
    if (!started) encoder.start_stream(job, method);
    job.method_used = method;
    encoder.finish_stream();
    return encoder.overflowed() ? PackStatus::does_not_pay : PackStatus::packed;
}
