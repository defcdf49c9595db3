// The host side of worker threads on POSIX hosts (see Threads.h): the
// cores of the affinity mask, the break signals blocked while threads are
// started, and the thread's capture slot.
//
// Relies on sched_getaffinity and pthread_sigmask; takes no input.
#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <cstring>

#include "dos/Threads.h"

namespace dos {

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

static_assert(sizeof(sigset_t) <= 128, "the saved mask fits its buffer");

BreakSignalsHeld::BreakSignalsHeld() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&block, s);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::memcpy(saved_, &old, sizeof old);
}

BreakSignalsHeld::~BreakSignalsHeld() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

namespace detail {
OutputCapture*& thread_capture() {
    thread_local OutputCapture* capture = nullptr;
    return capture;
}
}  // namespace detail

}  // namespace dos
