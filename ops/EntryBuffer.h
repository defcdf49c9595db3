// The packed data of one entry, held until the entry's turn to be written
// into the archive: in memory up to a limit the caller gives, beyond it in
// an unlinked temporary file in the work directory, so that what waits
// stays bounded whatever the size of the input. The memory comes in
// pieces, never copied into larger ones: the first few small and doubling
// (a small entry keeps little), then pieces of ENTRY_BUFFER_PIECE bytes
// from a pool that the buffers of one run share. A piece given back when
// an entry has been written is taken again by the next, on any thread, so
// that the run's memory for waiting data never exceeds the most that
// waited at once.
// Relies on dos::File for the spill file; the data written is the
// engine's output, only copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dos/Dos.h"

// Memory per entry buffer before it spills: large enough that all but the
// largest files stay in memory (a spill costs a write and a read of the
// packed data), small enough that every worker's buffer and the finished
// entries waiting for their turn stay within a few tens of MiB.
constexpr std::size_t ENTRY_BUFFER_MEMORY = 1u << 20;
// The pieces of the shared pool: large enough that taking one costs
// little against the data it holds, small enough that the last, partly
// filled piece of an entry wastes little.
constexpr std::size_t ENTRY_BUFFER_PIECE = 64u << 10;
// The first piece of a buffer; each further one doubles what the buffer
// holds, up to a pool piece.
constexpr std::size_t ENTRY_BUFFER_FIRST_PIECE = 4u << 10;
static_assert(ENTRY_BUFFER_MEMORY % ENTRY_BUFFER_PIECE == 0, "a full buffer is whole pieces");
static_assert(ENTRY_BUFFER_PIECE % ENTRY_BUFFER_FIRST_PIECE == 0 &&
                  ((ENTRY_BUFFER_PIECE / ENTRY_BUFFER_FIRST_PIECE) & (ENTRY_BUFFER_PIECE / ENTRY_BUFFER_FIRST_PIECE - 1)) == 0,
              "the doubling small pieces add up to a pool piece");

// The pieces given back by the buffers of a run, for the next ones. Used
// from every thread of the run.
class EntryBufferPool {
public:
    using Piece = std::unique_ptr<std::uint8_t[]>;
    // A piece of ENTRY_BUFFER_PIECE bytes; null when none can be had.
    Piece take();
    void give(Piece piece);
    // Pieces made so far, in use or free: what the pool holds.
    std::size_t pieces_made() const;

private:
    mutable std::mutex mutex_;
    std::vector<Piece> free_;
    std::size_t made_ = 0;
};

class EntryBuffer final : public ByteOutput {
public:
    // work_dir: where a spill file goes ("" for the current directory,
    // else ending in a separator). memory_limit: what the buffer may keep
    // in memory (at most ENTRY_BUFFER_MEMORY); its pool pieces come from
    // pool (shared by the buffers of a run; null: a pool of its own).
    EntryBuffer(std::string work_dir, std::size_t memory_limit, std::shared_ptr<EntryBufferPool> pool = nullptr);
    ~EntryBuffer();
    EntryBuffer(const EntryBuffer&) = delete;
    EntryBuffer& operator=(const EntryBuffer&) = delete;

    std::size_t write(const std::uint8_t* bytes, std::size_t n) override;
    // Forgets what was written (the data is written again from the start).
    void clear();
    // Reads up to n bytes from in straight into the buffer (what goes
    // beyond the memory limit through the spill file): how many came
    // before in ended; false when they could not be kept.
    bool take_from(ByteInput& in, std::uint64_t n, std::uint64_t& got);
    // Writes what was kept to out; false on a short write or read.
    bool copy_to(ByteOutput& out);
    // Up to n of the bytes written, from offset on: their number (0 past
    // the end, or when they cannot be read back).
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n);
    std::uint64_t size() const { return kept_ + spilled_; }
    // What the buffer keeps in memory (never more than its limit).
    std::size_t memory_held() const { return held_; }

private:
    // Room for at least one more byte in memory; false when the limit is
    // reached (or the memory cannot be had).
    bool grow();
    std::size_t in_memory(const std::uint8_t* bytes, std::size_t n);
    bool spill(const std::uint8_t* bytes, std::size_t n);

    std::string work_dir_;
    std::size_t limit_;
    std::shared_ptr<EntryBufferPool> pool_;
    struct Part {
        EntryBufferPool::Piece bytes;
        std::size_t size;
    };
    std::vector<Part> parts_;
    std::size_t held_ = 0;     // bytes of parts_
    std::size_t kept_ = 0;     // bytes written into them
    std::size_t current_ = 0;  // the part written into next
    std::size_t offset_ = 0;   // and where in it
    dos::File spill_;
    std::uint64_t spilled_ = 0;
    bool failed_ = false;
};
