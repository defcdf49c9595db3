// The stub runs one thread: no break poll is a worker's and no output is
// kept for a later turn. These stand in for the archiver's worker support.
#include "console/Worker.h"
#include "dos/Threads.h"

const std::atomic<bool>* worker_stop_flag() { return nullptr; }
std::atomic<std::uint32_t>& thread_error_counter() { return process_error_count; }

namespace dos {
void OutputCapture::take(bool, const char*, std::size_t) {}
OutputCapture* stdout_capture() { return nullptr; }
}  // namespace dos

namespace dos::detail {
OutputCapture*& thread_capture() {
    static OutputCapture* none = nullptr;
    return none;
}
}  // namespace dos::detail
