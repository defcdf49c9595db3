// The host side of worker threads on Windows (see Threads.h): the cores
// of the process's affinity mask and the per-thread capture of console
// text. Breaks need no holding off: the console control handler runs on
// a thread of its own and only counts them.
//
// Relies on GetProcessAffinityMask and the system's thread-local slots. Captured text is console text and is
// only kept and replayed.
#include "dos/Threads.h"

#include "dos/Dos.h"
#include "dos/win32/Win32.h"

namespace dos {

unsigned available_cores() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
}

BreakSignalsHeld::BreakSignalsHeld() : saved_{} {}

BreakSignalsHeld::~BreakSignalsHeld() = default;

namespace detail {
// One system thread-local slot per thread holds the capture; the slot's
// index is the one process-wide value.
OutputCapture*& thread_capture() {
    static const DWORD slot = TlsAlloc();
    auto* cell = static_cast<OutputCapture**>(TlsGetValue(slot));
    if (!cell) {
        cell = new OutputCapture*(nullptr);
        TlsSetValue(slot, cell);
    }
    return *cell;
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
