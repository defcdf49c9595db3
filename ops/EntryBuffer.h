// The packed data of one entry, held until the entry's turn to be written
// into the archive: in memory up to a budget, beyond it in an unlinked
// temporary file in the work directory, so that what waits stays bounded
// whatever the size of the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/Dos.h"

// Memory per entry buffer before it spills: large enough that all but the
// largest files stay in memory (a spill costs a write and a read of the
// packed data), small enough that every worker's buffer and the finished
// entries waiting for their turn stay within a few tens of MiB.
constexpr std::size_t ENTRY_BUFFER_MEMORY = 1u << 20;
// What an entry buffer takes in memory at first: a small file's data fits
// without growing, and a buffer of many small entries stays small.
constexpr std::size_t ENTRY_BUFFER_START = 16u << 10;
static_assert(ENTRY_BUFFER_START <= ENTRY_BUFFER_MEMORY, "a buffer starts within its budget");

class EntryBuffer final : public ByteOutput {
public:
    // work_dir: where a spill file goes ("" for the current directory,
    // else ending in a separator).
    explicit EntryBuffer(std::string work_dir) : work_dir_(std::move(work_dir)) {}
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override;
    // Forgets what was written (the data is written again from the start).
    void clear();
    // Writes what was kept to out; false on a short write or read.
    bool copy_to(ByteOutput& out);
    std::uint64_t size() const { return memory_.size() + spilled_; }
    // What the buffer keeps in memory (never more than ENTRY_BUFFER_MEMORY).
    std::size_t memory_held() const { return memory_.capacity(); }

private:
    std::string work_dir_;
    std::vector<std::uint8_t> memory_;
    dos::File spill_;
    std::uint64_t spilled_ = 0;
    bool failed_ = false;
};
