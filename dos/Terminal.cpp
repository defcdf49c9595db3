// The console device: the controlling terminal (or console window) when
// one can be opened, otherwise standard error (never standard output, so
// console text never mixes into redirected output). On standard error
// that is no terminal the console line is emulated (ConsoleLine.h): a log
// or a pipe receives each line once, as it finally looks, without the
// in-place redraws of progress figures. The same on every system:
// opening the console and reading keys is in TerminalHost.h.
//
// Relies on TerminalHost.h, ConsoleLine.h and detail::write_all. Key
// bytes come from the user and are read there.
#include <cstdlib>
#include <string>

#include "dos/ConsoleLine.h"
#include "dos/HostNames.h"
#include "dos/TerminalHost.h"
#include "dos/Threads.h"

namespace dos {
namespace {

using detail::terminal_host::device;

// The console line of a console that is no terminal. The line still
// unfinished when the program ends is written out then, ended by LF.
detail::ConsoleLine& emulated_line();

void finish_emulated_line() {
    std::string rest;
    if (emulated_line().take_pending(rest)) rest += '\n';
    detail::write_all(device().fd, rest.data(), rest.size());
}

detail::ConsoleLine& emulated_line() {
    static detail::ConsoleLine line;
    static const bool registered = std::atexit(finish_emulated_line) == 0;
    (void)registered;
    return line;
}

// What a terminal console's line shows, kept to know whether a line is
// unfinished and to write it again around the passing figure
// (PassingLine.cpp).
detail::ConsoleLine& terminal_line() {
    static detail::ConsoleLine line;
    return line;
}

}  // namespace

void console_put(const char* bytes, std::size_t n) {
    if (OutputCapture* capture = detail::thread_capture()) {
        capture->take(false, bytes, n);
        return;
    }
    detail::flush_stdout_before_console();
    if (device().terminal) {
        if (detail::passing_in_use()) {
            detail::put_on_terminal(terminal_line(), device().fd, bytes, n);
            return;
        }
        std::string done;
        terminal_line().put(bytes, n, done);
        detail::write_all(device().fd, bytes, n);
        return;
    }
    std::string lines;
    emulated_line().put(bytes, n, lines);
    detail::write_all(device().fd, lines.data(), lines.size());
}

bool console_is_terminal() { return device().terminal; }

// Also while the main thread keeps its own lines for later (an entry's
// decision under workers): the figure is drawn around what the terminal
// shows now, which those lines have not reached yet.
void console_set_passing(const std::string& text) {
    if (device().terminal) detail::set_passing(terminal_line(), device().fd, text);
}

bool stderr_is_terminal() { return detail::terminal_host::stderr_on_terminal(); }

bool key_waiting() { return device().terminal && detail::terminal_host::key_waiting(); }

int read_key() { return device().terminal ? detail::terminal_host::read_key() : -1; }

namespace detail {

void flush_console_line(bool end_line) {
    std::string shown;
    if (device().terminal) {
        take_off_passing();
        static const bool shared = terminal_host::stderr_on_terminal();
        if (terminal_line().take_pending(shown) && end_line && shared) write_all(device().fd, "\n", 1);
        return;
    }
    if (emulated_line().take_pending(shown) && end_line) shown += '\n';
    write_all(device().fd, shown.data(), shown.size());
}

}  // namespace detail
}  // namespace dos
