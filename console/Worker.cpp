// Worker threads' break polls and fatal errors (see Worker.h).
#include "console/Worker.h"

#include "dos/Threads.h"

namespace {

WorkerStopper*& registered_stopper() {
    static WorkerStopper* stopper = nullptr;
    return stopper;
}

}  // namespace

WorkerScope::WorkerScope(const std::atomic<bool>& stop) { worker_stop_flag() = &stop; }

WorkerScope::~WorkerScope() { worker_stop_flag() = nullptr; }

void fatal_error_on_worker(ErrorCode code, const char* name) {
    if (worker_stop_flag()) throw WorkerFault{code, name ? name : ""};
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
