// Binary-tree match finder (see MatchTree.h). Relies on nothing but the
// buffer it is handed.
#include "pack/MatchTree.h"

#include <algorithm>
#include <new>

#include "pack/MatchLength.h"

namespace {

constexpr std::uint32_t SLOT_MASK = MatchTree::SLOTS - 1;
static_assert((MatchTree::SLOTS & SLOT_MASK) == 0 && MatchTree::SLOTS >= WINDOW_SIZE);

std::uint32_t hash3(const std::uint8_t* p) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    return (v * 0x9E3779B1u) >> (32 - MatchTree::HASH_BITS);
}

}  // namespace

bool MatchTree::allocate() {
    if (head_) return true;
    head_.reset(new (std::nothrow) std::uint32_t[std::size_t{1} << HASH_BITS]);
    children_.reset(new (std::nothrow) std::uint32_t[2 * SLOTS]);
    if (!head_ || !children_) {
        head_.reset();
        children_.reset();
        return false;
    }
    return true;
}

void MatchTree::reset() { std::fill_n(head_.get(), std::size_t{1} << HASH_BITS, NONE); }

void MatchTree::rebase(std::uint32_t shift) {
    // A position's slot follows from its value: when the shift is not a
    // whole number of slot rounds, the slots turn with the positions.
    const std::uint32_t turn = shift & SLOT_MASK;
    if (turn != 0) std::rotate(children_.get(), children_.get() + 2 * turn, children_.get() + 2 * SLOTS);
    auto drop = [shift](std::uint32_t& v) { v = v > shift ? v - shift : NONE; };
    std::for_each(head_.get(), head_.get() + (std::size_t{1} << HASH_BITS), drop);
    std::for_each(children_.get(), children_.get() + 2 * SLOTS, drop);
}

int MatchTree::insert(const std::uint8_t* buf, std::uint32_t p, std::uint32_t avail, std::uint32_t report_max,
                      std::uint32_t nice, int max_depth, TreeMatch* out) {
    const std::uint8_t* const in = buf + p;
    std::uint32_t& root = head_[hash3(in)];
    std::uint32_t cand = root;
    root = p;
    std::uint32_t* children = children_.get();
    std::uint32_t* pending_lt = &children[2 * (p & SLOT_MASK)];
    std::uint32_t* pending_gt = pending_lt + 1;
    // Bytes known to agree with the nearest smaller and greater node: any
    // node further down shares at least the smaller of the two.
    std::uint32_t lt_len = 0;
    std::uint32_t gt_len = 0;
    std::uint32_t best = MIN_MATCH - 1;
    const std::uint32_t limit = std::min(avail, static_cast<std::uint32_t>(MAX_MATCH_CODED));
    nice = std::min(nice, limit);
    int found = 0;
    for (int depth = 0;; ++depth) {
        if (cand == NONE || p - cand >= SLOTS || depth >= max_depth) {
            *pending_lt = NONE;
            *pending_gt = NONE;
            return found;
        }
        const std::uint8_t* const m = buf + cand;
        std::uint32_t len = std::min(lt_len, gt_len);
        if (m[len] == in[len]) {
            len = match_length::common_length(in, m, len + 1, limit);
            if (len > best) {
                best = len;
                if (out != nullptr && best >= MIN_MATCH) {
                    const std::uint32_t reported = std::min(len, report_max);
                    if (found == 0 || reported > out[found - 1].length)
                        out[found++] = TreeMatch{static_cast<std::uint16_t>(reported),
                                                 static_cast<std::uint16_t>(p - cand - 1)};
                }
                if (len >= nice) {
                    // The new node takes the place of the old one, whose
                    // subtrees it inherits.
                    std::uint32_t* const c = &children[2 * (cand & SLOT_MASK)];
                    *pending_lt = c[0];
                    *pending_gt = c[1];
                    return found;
                }
            }
        }
        std::uint32_t* const c = &children[2 * (cand & SLOT_MASK)];
        if (len >= limit || m[len] < in[len]) {
            *pending_lt = cand;
            pending_lt = &c[1];
            cand = *pending_lt;
            lt_len = len;
        } else {
            *pending_gt = cand;
            pending_gt = &c[0];
            cand = *pending_gt;
            gt_len = len;
        }
    }
}
