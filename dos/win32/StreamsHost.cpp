// The system side of the standard streams on Windows (see StreamsHost.h):
// the standard handles read and written with the file API, and text for a
// console window written as UTF-16 through the console API.
//
// Relies on GetStdHandle, WriteFile/ReadFile, WaitForSingleObject and
// WriteConsoleW. Input bytes are data; nothing here interprets them.
#include "dos/StreamsHost.h"

#include <string>

#include "dos/Dos.h"
#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

HANDLE handle_for(int fd) {
    if (fd == 0) return GetStdHandle(STD_INPUT_HANDLE);
    if (fd == 1) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (fd == 2) return GetStdHandle(STD_ERROR_HANDLE);
    return win32::handle_of(fd);
}

bool is_console(HANDLE h) {
    DWORD mode;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool stdin_is_terminal() { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }
bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

namespace detail {

void write_all(int fd, const char* bytes, std::size_t n) {
    const HANDLE h = handle_for(fd);
    if (n == 0 || h == nullptr || h == INVALID_HANDLE_VALUE) return;
    if (is_console(h)) {
        // A console window shows UTF-16: box-drawing characters and accents
        // come out right whatever its code page.
        const std::wstring wide = win32::wide_of(std::string(bytes, n));
        const wchar_t* p = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD put = 0;
            if (!WriteConsoleW(h, p, DWORD(std::min<std::size_t>(left, 8192)), &put, nullptr) || put == 0) return;
            p += put;
            left -= put;
        }
        return;
    }
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(h, bytes, DWORD(std::min<std::size_t>(n, 1u << 30)), &put, nullptr) || put == 0) return;
        bytes += put;
        n -= put;
    }
}

namespace streams_host {

bool stdin_ready(int ms) { return WaitForSingleObject(GetStdHandle(STD_INPUT_HANDLE), DWORD(ms)) == WAIT_OBJECT_0; }

long long read_stdin(char* bytes, std::size_t n) {
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes, DWORD(n), &got, nullptr)) return -1;
    return got;
}

}  // namespace streams_host
}  // namespace detail
}  // namespace dos
