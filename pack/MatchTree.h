// The match finder of the optimal-parsing mode: a binary tree of earlier
// positions per hash of three bytes, ordered by the bytes that follow
// them, so that one walk down the tree from the newest position meets the
// longest matches first-closest: at every position it yields, for every
// length reached, the nearest earlier position that matches that far
// (lengths strictly increasing, distances below the window). Inserting
// the position is part of the same walk.
//
// Positions are indices into a buffer the caller owns and may slide
// (rebase). Bytes are untrusted but only compared; every index into the
// tables is masked or bounded by the window check, never taken from the
// data. Nothing is allocated after allocate().
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "unpack/StreamTables.h"

// One match: length and offset (distance - 1).
struct TreeMatch {
    std::uint16_t length;
    std::uint16_t offset;
};

class MatchTree {
public:
    // Tree slots: one per position of the window. A new position takes the
    // slot of the one a full window back, so the walk stops at that
    // distance: matches of exactly the window's distance are not offered,
    // which the corpus never missed, and the tree takes half the memory.
    static constexpr std::uint32_t SLOTS = WINDOW_SIZE;
    static constexpr int HASH_BITS = 14;
    // Bytes of the tables.
    static constexpr std::size_t MEMORY = (std::size_t{1} << HASH_BITS) * 4 + std::size_t{SLOTS} * 8;
    // No position: buffer index 0 is never inserted.
    static constexpr std::uint32_t NONE = 0;

    bool allocate();
    // Forgets every position (a new stream).
    void reset();
    // The buffer moved down by shift bytes: every position drops by shift,
    // those below it are forgotten.
    void rebase(std::uint32_t shift);

    // Inserts position p of buf (at least 1) and, when out is given, writes
    // the matches found to it (at most max_depth + 1 of them) and returns
    // their number. avail is the number of bytes from p on that are valid
    // and may be compared (at least 3); matches reported are cut at
    // report_max. The walk stops after max_depth nodes, or when a match of
    // nice bytes is found.
    int insert(const std::uint8_t* buf, std::uint32_t p, std::uint32_t avail, std::uint32_t report_max,
               std::uint32_t nice, int max_depth, TreeMatch* out);

private:
    std::unique_ptr<std::uint32_t[]> head_;      // 2^HASH_BITS roots
    std::unique_ptr<std::uint32_t[]> children_;  // two per slot: smaller, greater
};
