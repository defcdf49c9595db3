// Standard output (buffered, flushed at exit), standard error (unbuffered,
// code page 437 text written as UTF-8, or as UTF-16 through the console
// API when it is a console window) and standard input (buffered, byte by
// byte) on Windows.
//
// Relies on GetStdHandle, WriteFile/ReadFile and WriteConsoleW. Input
// bytes are data; nothing here interprets them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/HostNames.h"
#include "dos/Threads.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

// Output buffer: large enough that printing an entry byte by byte costs
// one system call per buffer; small enough to show listings promptly.
constexpr std::size_t STDOUT_BUFFER_SIZE = 16384;
constexpr std::size_t STDIN_BUFFER_SIZE = 4096;

struct StdoutBuffer {
    char bytes[STDOUT_BUFFER_SIZE];
    std::size_t used = 0;
    bool registered = false;
};

StdoutBuffer& stdout_buffer() {
    static StdoutBuffer buffered;
    if (!buffered.registered) {
        buffered.registered = true;
        std::atexit(flush_stdout);  // nothing is lost on exit()
    }
    return buffered;
}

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

void write_stdout(const void* bytes, std::size_t n) {
    StdoutBuffer& buffered = stdout_buffer();
    const char* p = static_cast<const char*>(bytes);
    if (buffered.used + n > sizeof buffered.bytes) {
        flush_stdout();
        if (n >= sizeof buffered.bytes) {
            detail::write_all(1, p, n);
            return;
        }
    }
    std::memcpy(buffered.bytes + buffered.used, p, n);
    buffered.used += n;
}

void flush_stdout() {
    StdoutBuffer& buffered = stdout_buffer();
    detail::write_all(1, buffered.bytes, buffered.used);
    buffered.used = 0;
}

void write_stderr(const void* bytes, std::size_t n) {
    if (OutputCapture* capture = detail::thread_capture()) {
        capture->take(true, static_cast<const char*>(bytes), n);
        return;
    }
    flush_stdout();  // a log of both reads in the order they were written
    const std::string text = detail::terminal_form_of_cp437(static_cast<const char*>(bytes), n);
    // A message never runs onto an unfinished console line ("Scanning...").
    detail::flush_console_line(text.empty() || text[0] != '\n');
    detail::write_all(2, text.data(), text.size());
}

bool stdin_is_terminal() { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }

int read_stdin_byte() {
    static char buf[STDIN_BUFFER_SIZE];
    static std::size_t pos = 0, len = 0;
    if (pos == len) {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        // Typed input waits in short steps, so that a break ends it at once.
        static const bool typed = stdin_is_terminal();
        while (typed) {
            if (detail::break_signalled()) return -1;
            if (WaitForSingleObject(in, 100) == WAIT_OBJECT_0) break;
        }
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) return -1;
        pos = 0;
        len = got;
    }
    return static_cast<unsigned char>(buf[pos++]);
}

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

void flush_stdout_before_console() { flush_stdout(); }

}  // namespace detail
}  // namespace dos
