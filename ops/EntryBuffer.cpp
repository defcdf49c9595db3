// The entry buffer and its pool (see EntryBuffer.h). Relies on dos::File
// for the spill file, which is removed by name as soon as it is made.
#include "ops/EntryBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "format/CopyBuffer.h"

// Bytes fill a list of memory parts first, and once no part can be added, the rest goes to the
// spill file, so reading back is the parts in order followed by the file. The position of the next
// write is a part index and an offset, which clearing resets while the parts stay. A failed spill
// or rewind marks the buffer failed for good, and reads and writes then refuse. The pool behind
// the full-size parts has its own lock, while a buffer has none.
EntryBufferPool::Piece EntryBufferPool::take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            Piece piece = std::move(free_.back());
            free_.pop_back();
            return piece;
        }
    }
    // Allocated after the lock's scope has closed, so a slow allocation holds up no other thread.
    Piece piece(new (std::nothrow) std::uint8_t[ENTRY_BUFFER_PIECE]);
    if (piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        made_ += 1;
    }
    return piece;
}

void EntryBufferPool::give(Piece piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        free_.push_back(std::move(piece));
    } catch (const std::bad_alloc&) {
        // When push_back throws, the piece has not been moved from, so the parameter still owns it
        // and frees it on return.
        made_ -= 1;  // the piece goes back to the system instead
    }
}

std::size_t EntryBufferPool::pieces_made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
}

// The limit may end up below one pool piece; with 0, grow refuses at once and all data goes to the
// spill file.
EntryBuffer::EntryBuffer(std::string work_dir, std::size_t memory_limit, std::shared_ptr<EntryBufferPool> pool)
    : work_dir_(std::move(work_dir)),
      limit_(std::min(memory_limit, ENTRY_BUFFER_MEMORY)),
      pool_(pool ? std::move(pool) : std::make_shared<EntryBufferPool>()) {}

// Size alone tells where a part came from: only full-size parts are taken from the pool, smaller
// ones free themselves.
EntryBuffer::~EntryBuffer() {
    for (Part& part : parts_)
        if (part.size == ENTRY_BUFFER_PIECE) pool_->give(std::move(part.bytes));
}

bool EntryBuffer::grow() {
    if (held_ >= limit_) return false;
    // With nothing held the parts come as 4, 4, 8, 16 and 32 KiB, which makes 64 KiB, and from
    // there each is a pool piece.
    const std::size_t wanted = held_ < ENTRY_BUFFER_PIECE ? std::max(held_, ENTRY_BUFFER_FIRST_PIECE) : ENTRY_BUFFER_PIECE;
    // The limit cuts the last part: with a limit of 100 KiB, 64 KiB are held and the next part is
    // 36 KiB, outside the pool.
    const std::size_t size = std::min(wanted, limit_ - held_);
    Part part{size == ENTRY_BUFFER_PIECE ? pool_->take() : EntryBufferPool::Piece(new (std::nothrow) std::uint8_t[size]),
              size};
    if (!part.bytes) return false;
    try {
        parts_.push_back(std::move(part));
    } catch (const std::bad_alloc&) {
        if (size == ENTRY_BUFFER_PIECE) pool_->give(std::move(part.bytes));
        return false;
    }
    held_ += size;
    return true;
}

// Copies what fits within the limit; returns how much.
std::size_t EntryBuffer::in_memory(const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // A full part is left only when more bytes come, so an exact fit adds no part. After a
        // clear this step walks into the parts already there before grow is asked.
        if (current_ < parts_.size() && offset_ == parts_[current_].size) {
            current_ += 1;
            offset_ = 0;
        }
        if (current_ == parts_.size() && !grow()) break;
        Part& part = parts_[current_];
        const std::size_t chunk = std::min(n - done, part.size - offset_);
        std::memcpy(part.bytes.get() + offset_, bytes + done, chunk);
        offset_ += chunk;
        kept_ += chunk;
        done += chunk;
    }
    return done;
}

bool EntryBuffer::spill(const std::uint8_t* bytes, std::size_t n) {
    if (!spill_.is_open()) {
        std::string path;
        if (!spill_.create_unique(work_dir_, "$AK", "SPL", path)) return false;
        // The file stays usable through the open handle, so no name is left to clean up.
        dos::remove_file(path.c_str());
    }
    if (spill_.write(bytes, n) != n) return false;
    spilled_ += n;
    return true;
}

std::size_t EntryBuffer::write(const std::uint8_t* bytes, std::size_t n) {
    if (failed_) return 0;
    // Once spilled, the rest follows in the file, so that the order holds.
    const std::size_t kept = spilled_ == 0 ? in_memory(bytes, n) : 0;
    if (kept < n && !spill(bytes + kept, n - kept)) {
        // Part of the data may already be in memory or in the file, so the buffer can no longer be
        // trusted to hold the stream whole.
        failed_ = true;
        return 0;
    }
    return n;
}

void EntryBuffer::clear() {
    kept_ = current_ = offset_ = 0;  // the parts stay, for the data written again
    // Emptying the file puts its position at 0, where the next spill must start; an earlier
    // failure is kept.
    if (spilled_ != 0) failed_ = failed_ || !spill_.seek(0) || !spill_.truncate_here();
    spilled_ = 0;
}

bool EntryBuffer::copy_to(ByteOutput& out) {
    if (failed_) return false;
    std::size_t left = kept_;
    for (std::size_t i = 0; left > 0; ++i) {
        const std::size_t n = std::min(parts_[i].size, left);
        if (out.write(parts_[i].bytes.get(), n) != n) return false;
        left -= n;
    }
    if (spilled_ == 0) return true;
    if (!spill_.seek(0)) return false;
    CopyBuffer piece;
    for (std::uint64_t left = spilled_; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, COPY_BUFFER_SIZE));
        if (spill_.read(piece.bytes, n) != n || out.write(piece.bytes, n) != n) return false;
        left -= n;
    }
    return true;
}

std::size_t EntryBuffer::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (failed_) return 0;
    std::size_t done = 0;
    // The parts in memory, then the spill file.
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < parts_.size() && start < kept_ && done < n; ++i) {
        // The last part in use may be only partly filled, so its share is cut to what was written.
        const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(parts_[i].size, kept_ - start));
        if (offset < start + used) {
            const std::size_t from = static_cast<std::size_t>(offset - start);
            const std::size_t take = std::min(used - from, n - done);
            std::memcpy(out + done, parts_[i].bytes.get() + from, take);
            done += take;
            offset += take;
        }
        start += used;
    }
    if (done == n || spilled_ == 0 || offset < kept_ || offset >= kept_ + spilled_) return done;
    // Reads that follow one another find the file already in position and skip the seek. Example:
    // with 10 KiB in memory, 2 KiB asked for at 9 KiB take 1 KiB from the parts and the rest from
    // file position 0.
    if (spill_.tell() != offset - kept_ && !spill_.seek(offset - kept_)) return done;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kept_ + spilled_ - offset));
    return done + spill_.read(out + done, want);
}

bool EntryBuffer::take_from(ByteInput& in, std::uint64_t n, std::uint64_t& got) {
    got = 0;
    if (failed_) return false;
    // Into the memory parts while they have room, as write would put it.
    while (got < n && spilled_ == 0) {
        if (current_ < parts_.size() && offset_ == parts_[current_].size) {
            current_ += 1;
            offset_ = 0;
        }
        if (current_ == parts_.size() && !grow()) break;
        Part& part = parts_[current_];
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, part.size - offset_));
        const std::size_t read = in.read(part.bytes.get() + offset_, want);
        offset_ += read;
        kept_ += read;
        got += read;
        // A short read counts as the end of the input, which is a success: the caller compares got
        // with n.
        if (read < want) return true;
    }
    CopyBuffer piece;
    while (got < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, COPY_BUFFER_SIZE));
        const std::size_t read = in.read(piece.bytes, want);
        // What a short read did bring is kept before the loop ends.
        if (read > 0 && !spill(piece.bytes, read)) {
            failed_ = true;
            return false;
        }
        got += read;
        if (read < want) break;
    }
    return true;
}
