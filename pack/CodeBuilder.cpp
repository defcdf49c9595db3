// Huffman code builder (see CodeBuilder.h): a binary min-heap of symbols
// and inner nodes, the depth count of the finished tree, the length repair
// and the canonical code assignment. Relies on the caller's events for the
// repair notice.
#include "pack/CodeBuilder.h"

#include "pack/Pack.h"

// Moves heap[i] down to its place. Between equal children the left one is
// taken; an element equal to the smaller child stays.
void CodeBuilder::sift_down(int i) {
    const std::uint16_t k = heap_[i];
    while (2 * i <= heap_size_) {
        int j = 2 * i;
        if (j < heap_size_ && freq_[heap_[j]] > freq_[heap_[j + 1]]) ++j;
        if (freq_[k] <= freq_[heap_[j]]) break;
        heap_[i] = heap_[j];
        i = j;
    }
    heap_[i] = k;
}

// Counts the leaves per depth; leaves below depth 16 count at 16.
void CodeBuilder::count_depths(int node, int depth) {
    if (node < n_) {
        ++len_count_[depth < MAX_CODE_BITS ? depth : MAX_CODE_BITS];
        return;
    }
    count_depths(left_[node], depth + 1);
    count_depths(right_[node], depth + 1);
}

// Gives every leaf its length, at most 16. leaf_order lists the leaves in
// the order they left the heap (least frequent first), so the least
// frequent symbols get the longest codes.
void CodeBuilder::limit_lengths(int root, const std::uint16_t* leaf_order, std::uint8_t* lengths) {
    for (auto& c : len_count_) c = 0;
    count_depths(root, 0);
    // Kraft sum in units of one 16-bit code, modulo 65536: 0 for a tree no
    // deeper than 16, otherwise the excess of the deep leaves.
    std::uint16_t total = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len)
        total = static_cast<std::uint16_t>(total + (len_count_[len] << (MAX_CODE_BITS - len)));
    while (total != 0) {
        if (events != nullptr) events->code_flattened();
        --len_count_[MAX_CODE_BITS];
        for (int len = MAX_CODE_BITS - 1; len >= 1; --len) {
            if (len_count_[len] != 0) {
                --len_count_[len];
                len_count_[len + 1] = static_cast<std::uint16_t>(len_count_[len + 1] + 2);
                break;
            }
        }
        --total;
    }
    int next = 0;
    for (int len = MAX_CODE_BITS; len >= 1; --len)
        for (int k = 0; k < len_count_[len]; ++k) lengths[leaf_order[next++]] = static_cast<std::uint8_t>(len);
}

// Canonical codes: by length, then by symbol number.
void CodeBuilder::assign_codes(int n, const std::uint8_t* lengths, std::uint16_t* codes) {
    std::uint16_t start[MAX_CODE_BITS + 2];
    start[1] = 0;
    for (int len = 1; len < MAX_CODE_BITS; ++len)
        start[len + 1] = static_cast<std::uint16_t>((start[len] + len_count_[len]) << 1);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) codes[s] = start[lengths[s]]++;
}

void CodeBuilder::codes_from_lengths(int n, const std::uint8_t* lengths, std::uint16_t* codes) {
    for (auto& c : len_count_) c = 0;
    for (int s = 0; s < n; ++s) ++len_count_[lengths[s]];
    assign_codes(n, lengths, codes);
}

std::uint16_t CodeBuilder::build(int n, std::uint16_t* freq, std::uint8_t* lengths,
                                 std::uint16_t* codes) {
    n_ = n;
    freq_ = freq;
    for (int s = 0; s < n; ++s) lengths[s] = 0;
    heap_size_ = 0;
    heap_[1] = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s] != 0) heap_[++heap_size_] = static_cast<std::uint16_t>(s);
    if (heap_size_ < 2) {
        codes[heap_[1]] = 0;
        return heap_[1];
    }
    for (int i = heap_size_ / 2; i >= 1; --i) sift_down(i);

    std::uint16_t* leaf_order = codes;  // scratch until the codes are assigned
    int leaves = 0;
    int avail = n;
    int k = n;
    while (heap_size_ > 1) {
        const std::uint16_t i = heap_[1];
        if (i < n) leaf_order[leaves++] = i;
        heap_[1] = heap_[heap_size_--];
        sift_down(1);
        const std::uint16_t j = heap_[1];
        if (j < n) leaf_order[leaves++] = j;
        k = avail++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        heap_[1] = static_cast<std::uint16_t>(k);
        sift_down(1);
        left_[k] = i;
        right_[k] = j;
    }
    limit_lengths(k, leaf_order, lengths);
    assign_codes(n, lengths, codes);
    return static_cast<std::uint16_t>(k);
}
