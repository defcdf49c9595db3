// What the worker threads of a run need from the host: the number of
// cores the program may run on, the break signals held off while threads
// are started (so that a break always reaches the main thread, which polls
// for it), and a per-thread capture of the console and standard error,
// so that a worker's lines can be shown later, in their turn.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace dos {

// The cores this process may run on (its affinity mask), at least 1.
unsigned available_cores();

// While it lives, the break signals are blocked in the calling thread;
// threads started meanwhile inherit the block and keep it.
class BreakSignalsHeld {
public:
    BreakSignalsHeld();
    ~BreakSignalsHeld();
    BreakSignalsHeld(const BreakSignalsHeld&) = delete;
    BreakSignalsHeld& operator=(const BreakSignalsHeld&) = delete;

private:
    unsigned char saved_[128];  // the thread's previous signal mask
};

// Console text and standard error text of one thread, kept in the order
// written. While a capture is started on a thread, console_put and
// write_stderr called there append to it instead of writing.
class OutputCapture {
public:
    void start_here();  // this thread writes into the capture until stop_here
    void stop_here();
    // Writes what was kept to the console and standard error, in order,
    // and empties the capture.
    void replay();
    void take(bool to_stderr, const char* bytes, std::size_t n);
    // Standard output too (a program that drives runs and keeps every
    // line of them): while this capture or one started above it on the
    // thread is in place, write_stdout appends here as console text.
    void take_stdout_too() { takes_stdout_ = true; }
    // Everything kept, in order, as one text; the capture is emptied.
    std::string take_text();

private:
    struct Piece {
        bool to_stderr;
        std::string bytes;
    };
    std::vector<Piece> pieces_;
    OutputCapture* previous_ = nullptr;
    bool takes_stdout_ = false;
    friend OutputCapture* stdout_capture();
};

// The nearest capture of the calling thread that takes standard output,
// null when none.
OutputCapture* stdout_capture();

namespace detail {
// The capture started on the calling thread, null when none.
OutputCapture*& thread_capture();
}  // namespace detail

}  // namespace dos
