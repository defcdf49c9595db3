// The capture of a worker thread's console and standard error text (see
// Threads.h), the same on every system; the cores, the break signals and
// the thread's own slot are the system's (ThreadsHost.cpp, and its Windows
// twin in win32/).
//
// Relies on detail::thread_capture and the console and standard error
// writers. Captured text is console text and is only kept and replayed.
#include "dos/Threads.h"

#include "dos/Dos.h"

namespace dos {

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

std::string OutputCapture::take_text() {
    std::string text;
    for (const Piece& p : pieces_) text += p.bytes;
    pieces_.clear();
    return text;
}

OutputCapture* stdout_capture() {
    for (OutputCapture* c = detail::thread_capture(); c; c = c->previous_)
        if (c->takes_stdout_) return c;
    return nullptr;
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
