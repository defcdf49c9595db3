// The host side of worker threads on Windows (see Threads.h): the cores
// of the process's affinity mask and the thread's capture slot. Breaks
// need no holding off: the console control handler runs on a thread of
// its own and only counts them.
//
// Relies on GetProcessAffinityMask and the system's thread-local slots;
// takes no input.
#include "dos/Threads.h"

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

}  // namespace dos
