// The console device on Windows: the console window when the program has
// one (written through the console API, in UTF-16), otherwise standard
// error (never standard output, so console text never mixes into
// redirected output). On standard error that is no console the console
// line is emulated (ConsoleLine.h): a log or a pipe receives each line
// once, as it finally looks. Keys are read from the console input one key
// press at a time, without echo.
//
// Relies on CreateFileW("CONOUT$"/"CONIN$"), ReadConsoleInputW and
// PeekConsoleInputW. Keys come from the user; a key that is no single
// character is reported as one extended key.
#include <io.h>

#include <cstdlib>
#include <string>

#include "dos/ConsoleLine.h"
#include "dos/HostNames.h"
#include "dos/Threads.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

// What read_key reports for a key that is no single character.
constexpr int EXTENDED_KEY = 0x100;

struct Console {
    int fd = 2;
    HANDLE input = INVALID_HANDLE_VALUE;
    bool terminal = false;
};

const Console& console() {
    static const Console c = [] {
        Console found;
        const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode;
        if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
            found.fd = win32::descriptor_of(out);
            found.terminal = found.fd >= 0;
            if (!found.terminal) found.fd = 2;
        } else if (out != INVALID_HANDLE_VALUE) {
            CloseHandle(out);
        }
        if (found.terminal)
            found.input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        return found;
    }();
    return c;
}

// The next key press of the console input: its character, 0 for a key
// without one; -1 when the input fails.
int next_key_press(HANDLE in, bool wait) {
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!wait && (!GetNumberOfConsoleInputEvents(in, &got) || got == 0)) return -1;
        if (!(wait ? ReadConsoleInputW(in, &record, 1, &got) : PeekConsoleInputW(in, &record, 1, &got)) || got == 0)
            return -1;
        const bool press = record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        const bool modifier = key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL;
        if (press && !modifier) {
            const wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
            return c == 0 || c >= 0x80 ? EXTENDED_KEY : static_cast<int>(c);
        }
        if (!wait) ReadConsoleInputW(in, &record, 1, &got);  // passed over
    }
}

// The console line of a console that is no terminal. The line still
// unfinished when the program ends is written out then, ended by LF.
detail::ConsoleLine& emulated_line();

void finish_emulated_line() {
    std::string rest;
    if (emulated_line().take_pending(rest)) rest += '\n';
    detail::write_all(console().fd, rest.data(), rest.size());
}

detail::ConsoleLine& emulated_line() {
    static detail::ConsoleLine line;
    static const bool registered = std::atexit(finish_emulated_line) == 0;
    (void)registered;
    return line;
}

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
    if (console().terminal) {
        std::string done;
        terminal_line().put(bytes, n, done);
        detail::write_all(console().fd, bytes, n);
        return;
    }
    std::string lines;
    emulated_line().put(bytes, n, lines);
    detail::write_all(console().fd, lines.data(), lines.size());
}

bool console_is_terminal() { return console().terminal; }

bool key_waiting() {
    const Console& c = console();
    return c.terminal && c.input != INVALID_HANDLE_VALUE && next_key_press(c.input, false) >= 0;
}

int read_key() {
    const Console& c = console();
    if (!c.terminal || c.input == INVALID_HANDLE_VALUE) return -1;
    DWORD mode = 0;
    GetConsoleMode(c.input, &mode);
    // Ctrl-C is read as a key here; it still counts as the break the user
    // asked for.
    SetConsoleMode(c.input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    const int key = next_key_press(c.input, true);
    SetConsoleMode(c.input, mode);
    if (key == 0x03) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    return key;
}

namespace detail {

void flush_console_line(bool end_line) {
    std::string shown;
    if (console().terminal) {
        DWORD mode;
        static const bool shared = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
        if (terminal_line().take_pending(shown) && end_line && shared) write_all(console().fd, "\n", 1);
        return;
    }
    if (emulated_line().take_pending(shown) && end_line) shown += '\n';
    write_all(console().fd, shown.data(), shown.size());
}

}  // namespace detail
}  // namespace dos
