// Standard output (buffered, flushed at exit), standard error (unbuffered,
// code page 437 text written in the terminal's form) and standard input
// (buffered, byte by byte). The same on every system: writing and reading
// the descriptors is in StreamsHost.h and detail::write_all.
//
// Relies on StreamsHost.h and HostNames.h. Input bytes are data; nothing
// here interprets them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/HostNames.h"
#include "dos/StreamsHost.h"
#include "dos/Threads.h"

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
    bool reserved = false;  // standard output carries data of its own stream
};

StdoutBuffer& stdout_buffer() {
    static StdoutBuffer buffered;
    if (!buffered.registered) {
        buffered.registered = true;
        std::atexit(flush_stdout);  // nothing is lost on exit()
    }
    return buffered;
}

}  // namespace

void write_stdout(const void* bytes, std::size_t n) {
    if (OutputCapture* capture = stdout_capture()) {
        capture->take(false, static_cast<const char*>(bytes), n);
        return;
    }
    StdoutBuffer& buffered = stdout_buffer();
    const char* p = static_cast<const char*>(bytes);
#ifndef VAK_STUB_BUILD  // the self-extractor never gives its standard output to data
    if (buffered.reserved) {
        console_put(p, n);
        return;
    }
#endif
    if (buffered.used + n > sizeof buffered.bytes) {
        flush_stdout();
        if (n >= sizeof buffered.bytes) {
            detail::take_off_passing();
            detail::write_all(1, p, n);
            return;
        }
    }
    std::memcpy(buffered.bytes + buffered.used, p, n);
    buffered.used += n;
}

void flush_stdout() {
    StdoutBuffer& buffered = stdout_buffer();
    if (buffered.used > 0) detail::take_off_passing();
    detail::write_all(1, buffered.bytes, buffered.used);
    buffered.used = 0;
}

void reserve_stdout_for_data() {
    flush_stdout();
    stdout_buffer().reserved = true;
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

int read_stdin_byte() {
    static char buf[STDIN_BUFFER_SIZE];
    static std::size_t pos = 0, len = 0;
    if (pos == len) {
        // Typed input waits in short steps, so that a break (whose signal
        // does not interrupt the read) ends it at once.
        static const bool typed = stdin_is_terminal();
        while (typed) {
            if (detail::break_signalled()) return -1;
            if (detail::streams_host::stdin_ready(100)) break;
        }
        const long long r = detail::streams_host::read_stdin(buf, sizeof buf);
        if (r <= 0) return -1;
        pos = 0;
        len = static_cast<std::size_t>(r);
    }
    return static_cast<unsigned char>(buf[pos++]);
}

namespace detail {

void flush_stdout_before_console() { flush_stdout(); }

}  // namespace detail
}  // namespace dos
