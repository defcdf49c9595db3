// Worker threads' break polls and fatal errors (see Worker.h).
#include "console/Worker.h"

#include "dos/Threads.h"

namespace {

const std::atomic<bool>*& thread_stop_flag() {
    thread_local const std::atomic<bool>* flag = nullptr;
    return flag;
}

std::atomic<std::uint32_t>*& bound_error_counter() {
    thread_local std::atomic<std::uint32_t>* counter = nullptr;
    return counter;
}

// Each thread stops the workers it started itself: a thread's fatal error
// never touches another's.
WorkerStopper*& registered_stopper() {
    thread_local WorkerStopper* stopper = nullptr;
    return stopper;
}

}  // namespace

const std::atomic<bool>* worker_stop_flag() { return thread_stop_flag(); }

std::atomic<std::uint32_t>& thread_error_counter() {
    std::atomic<std::uint32_t>* bound = bound_error_counter();
    return bound ? *bound : process_error_count;
}

WorkerScope::WorkerScope(const std::atomic<bool>& stop, std::atomic<std::uint32_t>& errors)
    : previous_errors_(bound_error_counter()) {
    thread_stop_flag() = &stop;
    bound_error_counter() = &errors;
}

WorkerScope::~WorkerScope() {
    thread_stop_flag() = nullptr;
    bound_error_counter() = previous_errors_;
}

ErrorCountScope::ErrorCountScope(std::atomic<std::uint32_t>& counter) : previous_(bound_error_counter()) {
    bound_error_counter() = &counter;
}

ErrorCountScope::~ErrorCountScope() { bound_error_counter() = previous_; }

void fatal_error_on_worker(ErrorCode code, const char* name) {
    if (thread_stop_flag()) throw WorkerFault{code, name ? name : ""};
    // Lines this thread kept for a later turn come out after the turns
    // before them and before the message.
    dos::OutputCapture* kept = dos::detail::thread_capture();
    if (kept) kept->stop_here();
    if (WorkerStopper* stopper = registered_stopper()) {
        registered_stopper() = nullptr;
        stopper->stop_workers();
    }
    if (kept) kept->replay();
}

void register_worker_stopper(WorkerStopper* stopper) { registered_stopper() = stopper; }
