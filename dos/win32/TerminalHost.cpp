// The console device on Windows (see TerminalHost.h): the console window
// when the program has one (written through the console API, in UTF-16),
// its keys read from the console input one key press at a time.
//
// Relies on CreateFileW("CONOUT$"/"CONIN$"), ReadConsoleInputW and
// PeekConsoleInputW. The console input shows no key that nothing reads,
// so QuietKeys has nothing to change here. Keys come from the user; a key that is no single
// character is reported as one extended key.
#include "dos/TerminalHost.h"

#include "dos/Dos.h"
#include "dos/win32/Win32.h"

namespace dos::detail::terminal_host {
namespace {

struct Console {
    Device device;
    HANDLE input = INVALID_HANDLE_VALUE;
};

const Console& console() {
    static const Console c = [] {
        Console found;
        const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode;
        if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
            found.device.fd = win32::descriptor_of(out);
            found.device.terminal = found.device.fd >= 0;
            if (!found.device.terminal) found.device.fd = 2;
        } else if (out != INVALID_HANDLE_VALUE) {
            CloseHandle(out);
        }
        if (found.device.terminal)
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

}  // namespace

const Device& device() { return console().device; }

bool stderr_on_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!device().terminal || !GetConsoleScreenBufferInfo(win32::handle_of(device().fd), &info)) return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool key_waiting() {
    const HANDLE in = console().input;
    return in != INVALID_HANDLE_VALUE && next_key_press(in, false) >= 0;
}

int read_key() {
    const HANDLE in = console().input;
    if (in == INVALID_HANDLE_VALUE) return -1;
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    // Ctrl-C is read as a key here; it still counts as the break the user
    // asked for.
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    const int key = next_key_press(in, true);
    SetConsoleMode(in, mode);
    if (key == 0x03) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    return key;
}

}  // namespace dos::detail::terminal_host

namespace dos {

struct QuietKeys::Saved {};

QuietKeys::QuietKeys() = default;
QuietKeys::~QuietKeys() = default;

}  // namespace dos
