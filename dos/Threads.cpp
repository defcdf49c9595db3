// The host side of worker threads (see Threads.h). Relies on
// sched_getaffinity and pthread_sigmask.
#include "dos/Threads.h"

#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <cstring>

#include "dos/Dos.h"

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

void OutputCapture::start_here() {
    previous_ = detail::thread_capture();
    detail::thread_capture() = this;
}

void OutputCapture::stop_here() {
    detail::thread_capture() = previous_;
    previous_ = nullptr;
}

void OutputCapture::take(bool to_stderr, const char* bytes, std::size_t n) {
    if (pieces_.empty() || pieces_.back().to_stderr != to_stderr) pieces_.push_back({to_stderr, {}});
    pieces_.back().bytes.append(bytes, n);
}

void OutputCapture::replay() {
    std::vector<Piece> pieces;
    pieces.swap(pieces_);
    for (const Piece& p : pieces) {
        if (p.to_stderr) write_stderr(p.bytes.data(), p.bytes.size());
        else console_put(p.bytes.data(), p.bytes.size());
    }
}

}  // namespace dos
