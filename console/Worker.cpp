// Worker threads' break polls and fatal errors (see Worker.h).
#include "console/Worker.h"

#include "dos/Threads.h"

namespace {

const std::atomic<bool>*& thread_stop_flag() {
    thread_local const std::atomic<bool>* flag = nullptr;
    return flag;
}

WorkerStopper*& registered_stopper() {
    static WorkerStopper* stopper = nullptr;
    return stopper;
}

}  // namespace

const std::atomic<bool>* worker_stop_flag() { return thread_stop_flag(); }

WorkerScope::WorkerScope(const std::atomic<bool>& stop) { thread_stop_flag() = &stop; }

WorkerScope::~WorkerScope() { thread_stop_flag() = nullptr; }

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
