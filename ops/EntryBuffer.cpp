// The entry buffer (see EntryBuffer.h). Relies on dos::File for the spill
// file, which is removed by name as soon as it is made.
#include "ops/EntryBuffer.h"

#include <algorithm>

#include "format/CopyBuffer.h"

// Memory holds the first bytes and the spill file all later ones. Once spilled_ is nonzero, even a
// piece that would fit in memory goes to the file, or copy_to would give the bytes out of order. A
// piece is not split: with 1,000,000 bytes held, 100,000 more would pass 1,048,576, so all 100,000
// spill.
std::size_t EntryBuffer::write(const std::uint8_t* bytes, std::size_t n) {
    if (failed_) return 0;
    if (spilled_ == 0 && memory_.size() + n <= ENTRY_BUFFER_MEMORY) {
        if (memory_.size() + n > memory_.capacity()) {
            // Grows by doubling, but never past the budget.
            const std::size_t want = std::max({memory_.size() + n, 2 * memory_.capacity(), ENTRY_BUFFER_START});
            memory_.reserve(std::min(want, ENTRY_BUFFER_MEMORY));
        }
        memory_.insert(memory_.end(), bytes, bytes + n);
        return n;
    }
    if (!spill_.is_open()) {
        std::string path;
        if (!spill_.create_unique(work_dir_, "$AK", "SPL", path)) {
            failed_ = true;
            return 0;
        }
        dos::remove_file(path.c_str());
    }
    if (spill_.write(bytes, n) != n) {
        // The failure sticks, even through clear, so copy_to cannot pass on data with a gap.
        failed_ = true;
        return 0;
    }
    spilled_ += n;
    return n;
}

void EntryBuffer::clear() {
    memory_.clear();
    // The open file is kept for reuse, emptied and rewound so the next spill starts at offset 0.
    if (spilled_ != 0) failed_ = failed_ || !spill_.seek(0) || !spill_.truncate_here();
    spilled_ = 0;
}

bool EntryBuffer::copy_to(ByteOutput& out) {
    if (failed_) return false;
    if (!memory_.empty() && out.write(memory_.data(), memory_.size()) != memory_.size()) return false;
    if (spilled_ == 0) return true;
    if (!spill_.seek(0)) return false;
    CopyBuffer piece;
    for (std::uint64_t left = spilled_; left > 0;) {
        // The minimum is taken in 64 bits, before narrowing to size_t.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, COPY_BUFFER_SIZE));
        if (spill_.read(piece.bytes, n) != n || out.write(piece.bytes, n) != n) return false;
        left -= n;
    }
    return true;
}
