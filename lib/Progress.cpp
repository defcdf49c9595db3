// The progress relay of library calls (see Progress.h).
#include "lib/Progress.h"

#include "dos/Dos.h"

namespace vak::detail {

void ProgressRelay::entry_acted_on(const FileHeader& header) {
    progress_.done_bytes += header.original_size;
    progress_.done_entries += 1;
    name_ = dos::cp437_to_utf8(header.stored_name);
    progress_.entry = &name_;
    ask();
}

void ProgressRelay::entry_damaged(const FileHeader&, std::uint64_t data_end) {
    const std::lock_guard<std::mutex> lock(damaged_lock_);
    damaged_.push_back(data_end);
}

bool ProgressRelay::ask() {
    if (!callback_ || cancel_ || failure_) return !cancel_;
    try {
        if (!callback_(progress_)) cancel_ = true;
    } catch (...) {
        failure_ = std::current_exception();
        cancel_ = true;
    }
    return !cancel_;
}

}  // namespace vak::detail
