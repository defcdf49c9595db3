// Break events on Windows: Ctrl-C, Ctrl-Break and the console's closing
// are counted through the console control handler instead of ending the
// program; the work polls the counter and winds down in order.
//
// Relies on SetConsoleCtrlHandler. The handler runs on a thread of its
// own and only increments the counter.
#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

// The counter the handler increments: the one piece of state the system's
// callback can reach.
volatile std::uint32_t* break_counter = nullptr;
bool installed = false;

BOOL WINAPI count_break(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (break_counter) *break_counter = *break_counter + 1;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void install_break_signals(volatile std::uint32_t* counter) {
    if (installed) return;
    break_counter = counter;
    installed = SetConsoleCtrlHandler(count_break, TRUE) != 0;
}

namespace detail {
bool break_signalled() { return break_counter && *break_counter != 0; }
}  // namespace detail

void restore_break_signals() {
    if (!installed) return;
    SetConsoleCtrlHandler(count_break, FALSE);
    installed = false;
}

}  // namespace dos
