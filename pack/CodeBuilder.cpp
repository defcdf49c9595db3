// Huffman code builder (see CodeBuilder.h): a binary min-heap of symbols
// and inner nodes, the depth count of the finished tree, the length repair
// and the canonical code assignment. All storage is static and sized for
// the largest alphabet; nothing is allocated per block. Relies on
// dos::write_stderr for the repair notice.
#include "pack/CodeBuilder.h"

#include "dos/Dos.h"

namespace {

constexpr int MAX_ALPHABET = 511;
constexpr int MAX_NODES = 2 * MAX_ALPHABET - 1;

struct Builder {
    int n = 0;
    const std::uint16_t* freq = nullptr;
    int heap_size = 0;
    std::uint16_t heap[MAX_ALPHABET + 1];   // 1-based
    std::uint16_t left[MAX_NODES];
    std::uint16_t right[MAX_NODES];
    std::uint16_t len_count[MAX_CODE_BITS + 1];
};
Builder b;

// Moves heap[i] down to its place. Between equal children the left one is
// taken; an element equal to the smaller child stays.
void sift_down(int i) {
    const std::uint16_t k = b.heap[i];
    while (2 * i <= b.heap_size) {
        int j = 2 * i;
        if (j < b.heap_size && b.freq[b.heap[j]] > b.freq[b.heap[j + 1]]) ++j;
        if (b.freq[k] <= b.freq[b.heap[j]]) break;
        b.heap[i] = b.heap[j];
        i = j;
    }
    b.heap[i] = k;
}

// Counts the leaves per depth; leaves below depth 16 count at 16.
void count_depths(int node, int depth) {
    if (node < b.n) {
        ++b.len_count[depth < MAX_CODE_BITS ? depth : MAX_CODE_BITS];
        return;
    }
    count_depths(b.left[node], depth + 1);
    count_depths(b.right[node], depth + 1);
}

// Gives every leaf its length, at most 16. leaf_order lists the leaves in
// the order they left the heap (least frequent first), so the least
// frequent symbols get the longest codes.
void limit_lengths(int root, const std::uint16_t* leaf_order, std::uint8_t* lengths) {
    for (auto& c : b.len_count) c = 0;
    count_depths(root, 0);
    // Kraft sum in units of one 16-bit code, modulo 65536: 0 for a tree no
    // deeper than 16, otherwise the excess of the deep leaves.
    std::uint16_t total = 0;
    for (int len = 1; len <= MAX_CODE_BITS; ++len)
        total = static_cast<std::uint16_t>(total + (b.len_count[len] << (MAX_CODE_BITS - len)));
    while (total != 0) {
        dos::write_stderr("17", 2);
        --b.len_count[MAX_CODE_BITS];
        for (int len = MAX_CODE_BITS - 1; len >= 1; --len) {
            if (b.len_count[len] != 0) {
                --b.len_count[len];
                b.len_count[len + 1] = static_cast<std::uint16_t>(b.len_count[len + 1] + 2);
                break;
            }
        }
        --total;
    }
    int next = 0;
    for (int len = MAX_CODE_BITS; len >= 1; --len)
        for (int k = 0; k < b.len_count[len]; ++k) lengths[leaf_order[next++]] = static_cast<std::uint8_t>(len);
}

// Canonical codes: by length, then by symbol number.
void assign_codes(int n, const std::uint8_t* lengths, std::uint16_t* codes) {
    std::uint16_t start[MAX_CODE_BITS + 2];
    start[1] = 0;
    for (int len = 1; len < MAX_CODE_BITS; ++len)
        start[len + 1] = static_cast<std::uint16_t>((start[len] + b.len_count[len]) << 1);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) codes[s] = start[lengths[s]]++;
}

}  // namespace

std::uint16_t build_huffman_code(int n, std::uint16_t* freq, std::uint8_t* lengths,
                                 std::uint16_t* codes) {
    b.n = n;
    b.freq = freq;
    for (int s = 0; s < n; ++s) lengths[s] = 0;
    b.heap_size = 0;
    b.heap[1] = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s] != 0) b.heap[++b.heap_size] = static_cast<std::uint16_t>(s);
    if (b.heap_size < 2) {
        codes[b.heap[1]] = 0;
        return b.heap[1];
    }
    for (int i = b.heap_size / 2; i >= 1; --i) sift_down(i);

    std::uint16_t* leaf_order = codes;  // scratch until the codes are assigned
    int leaves = 0;
    int avail = n;
    int k = n;
    while (b.heap_size > 1) {
        const std::uint16_t i = b.heap[1];
        if (i < n) leaf_order[leaves++] = i;
        b.heap[1] = b.heap[b.heap_size--];
        sift_down(1);
        const std::uint16_t j = b.heap[1];
        if (j < n) leaf_order[leaves++] = j;
        k = avail++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        b.heap[1] = static_cast<std::uint16_t>(k);
        sift_down(1);
        b.left[k] = i;
        b.right[k] = j;
    }
    limit_lengths(k, leaf_order, lengths);
    assign_codes(n, lengths, codes);
    return static_cast<std::uint16_t>(k);
}
