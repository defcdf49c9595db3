// The data of an entry read off a stream archive ahead of its use: a
// stream is read once and in order, so an entry whose data must be passed
// before it is dealt with (to look at the block after it, or to hand it
// to a worker, which cannot open a stream of its own) is read into an
// entry buffer: in memory up to ENTRY_BUFFER_MEMORY, beyond it in an
// unlinked file in the work directory. It is then read as the archive
// would be at that data, at the archive's own positions. Relies on
// ops/EntryBuffer.h; the data is the archive's, untrusted, only copied
// here (the readers check it as they would in the archive).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "dos/ByteStreams.h"
#include "ops/ArchiveRun.h"
#include "ops/EntryBuffer.h"

class HeldEntry final : public ArchiveInput {
public:
    // at: where the data begins in the archive; declared: its packed size.
    HeldEntry(const std::string& work_dir, std::uint64_t at, std::uint32_t declared,
              std::shared_ptr<EntryBufferPool> pool);
    // Reads the data from in, which stands at its first byte; false when
    // it could not be kept (the spill file failed). Fewer bytes than
    // declared mean the archive ended first.
    bool take_from(ByteInput& in);
    std::uint64_t size() const { return buffer_.size(); }
    bool complete() const { return size() == declared_; }
    std::size_t memory_held() const { return buffer_.memory_held(); }

    // Positions within the data (up to its declared end, as in a file
    // cut short); reads past what was kept give nothing.
    std::size_t read(std::uint8_t* buf, std::size_t n) override;
    bool skip(std::uint64_t n) override { return seek(tell() + n); }
    bool seek(std::uint64_t pos) override;
    std::uint64_t tell() const override { return at_ + pos_; }

private:
    EntryBuffer buffer_;
    std::uint64_t at_;
    std::uint32_t declared_;
    std::uint64_t pos_ = 0;
};

// Where a thread reads its current entry's data: what was held of it,
// else its stream on the archive.
inline ArchiveInput& entry_input(RunThread& thread) {
    return thread.held ? static_cast<ArchiveInput&>(*thread.held) : *thread.archive;
}

// The main thread on a stream archive: the current entry's data read into
// run.held (once; the stream then stands after it). Ends the run with
// error 3 when it cannot be kept.
HeldEntry& hold_entry_data(ArchiveRun& run, const std::shared_ptr<EntryBufferPool>& pool = nullptr);
