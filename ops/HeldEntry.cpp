// The held data of an entry of a stream archive (see HeldEntry.h).
#include "ops/HeldEntry.h"

#include <algorithm>

#include "console/Errors.h"
#include "ops/TempFiles.h"

// The size handed to the buffer is capped, so a header declaring nearly 4 GB asks for no more than
// ENTRY_BUFFER_MEMORY here.
HeldEntry::HeldEntry(const std::string& work_dir, std::uint64_t at, std::uint32_t declared,
                     std::shared_ptr<EntryBufferPool> pool)
    : buffer_(work_dir, static_cast<std::size_t>(std::min<std::uint64_t>(declared, ENTRY_BUFFER_MEMORY)),
              std::move(pool)),
      at_(at),
      declared_(declared) {}

bool HeldEntry::take_from(ByteInput& in) {
    // The count is dropped: an archive that ends early is no failure here, and complete() tells it
    // afterwards.
    std::uint64_t got = 0;
    return buffer_.take_from(in, declared_, got);
}

std::size_t HeldEntry::read(std::uint8_t* buf, std::size_t n) {
    const std::size_t got = buffer_.read_at(pos_, buf, n);
    pos_ += got;
    return got;
}

bool HeldEntry::seek(std::uint64_t pos) {
    // Testing pos < at_ first keeps the unsigned subtraction from wrapping. With at_ 1000 and
    // declared_ 50, 1000 to 1050 are accepted; 999 and 1051 leave the position unchanged.
    if (pos < at_ || pos - at_ > declared_) return false;
    pos_ = pos - at_;
    return true;
}

HeldEntry& hold_entry_data(ArchiveRun& run, const std::shared_ptr<EntryBufferPool>& pool) {
    if (!run.held) {
        // The pieces of memory go round the entries of the run.
        if (!run.held_pieces) run.held_pieces = pool ? pool : std::make_shared<EntryBufferPool>();
        // tell() is taken before take_from moves the stream past the data.
        auto held = std::make_shared<HeldEntry>(run.settings->work_dir, run.archive->tell(), run.header.packed_size,
                                                run.held_pieces);
        require_temp_write(held->take_from(*run.archive));
        run.held = std::move(held);
    }
    return *run.held;
}
