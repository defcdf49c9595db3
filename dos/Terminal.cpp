// The console device: the controlling terminal when one can be opened,
// otherwise standard error (never standard output, so console text never
// mixes into redirected output). On standard error that is no terminal the
// console line is emulated (ConsoleLine.h): a log or a pipe receives each
// line once, as it finally looks, without the in-place redraws of progress
// figures. Keys are read from the terminal without echo, one key press at
// a time.
//
// Relies on /dev/tty, termios and poll. Key bytes come from the user; an
// escape sequence (arrow and function keys) or a multi-byte character is
// consumed whole and reported as one extended key.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdlib>
#include <string>

#include "dos/ConsoleLine.h"
#include "dos/HostNames.h"
#include "dos/Threads.h"

namespace dos {
namespace {

// What read_key reports for a key that is no single character.
constexpr int EXTENDED_KEY = 0x100;
// How long the rest of an escape sequence may take to arrive: long enough
// for a slow remote link, short enough that a lone Esc feels immediate.
constexpr int SEQUENCE_WAIT_MS = 50;

struct Console {
    int fd = 2;
    bool terminal = false;
};

const Console& console() {
    static const Console c = [] {
        Console found;
        int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            found.fd = fd;
            found.terminal = true;
        } else {
            found.terminal = isatty(2) == 1;
        }
        return found;
    }();
    return c;
}

// Raw mode (no line editing, no echo, no signal keys) for as long as the
// object lives; the previous settings come back at its end.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        struct termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
private:
    int fd_;
    struct termios saved_ {};
    bool active_ = false;
};

bool input_within(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

int read_one(int fd) {
    unsigned char c;
    ssize_t r;
    do r = read(fd, &c, 1);
    while (r < 0 && errno == EINTR);
    return r == 1 ? c : -1;
}

// Reads the rest of an escape sequence: CSI (ESC '[' parameters final),
// SS3 (ESC 'O' letter) or an Alt-modified key (ESC and one byte).
void consume_escape_sequence(int fd) {
    if (!input_within(fd, SEQUENCE_WAIT_MS)) return;
    int kind = read_one(fd);
    if (kind == '[') {
        int c;
        do c = input_within(fd, SEQUENCE_WAIT_MS) ? read_one(fd) : -1;
        while (c >= 0 && !(c >= 0x40 && c <= 0x7E));
    } else if (kind == 'O' && input_within(fd, SEQUENCE_WAIT_MS)) {
        read_one(fd);
    }
}

// Reads the continuation bytes of a multi-byte character.
void consume_character(int fd, int lead) {
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    while (more-- > 0 && input_within(fd, SEQUENCE_WAIT_MS)) read_one(fd);
}

int read_key_raw(int fd) {
    RawMode raw(fd);
    int c = read_one(fd);
    if (c == 0x1B && input_within(fd, SEQUENCE_WAIT_MS)) {
        consume_escape_sequence(fd);
        return EXTENDED_KEY;
    }
    if (c >= 0xC0) {
        consume_character(fd, c);
        return EXTENDED_KEY;
    }
    return c;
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

// What a terminal console's line shows, kept only to know whether a line
// is unfinished.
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
    if (!c.terminal) return false;
    RawMode raw(c.fd);
    return input_within(c.fd, 0);
}

int read_key() {
    const Console& c = console();
    if (!c.terminal) return -1;
    int key = read_key_raw(c.fd);
    // Signal keys are read as keys in raw mode; they still count as the
    // break the user asked for (the settings are restored by now).
    if (key == 0x03) std::raise(SIGINT);
    if (key == 0x1C) std::raise(SIGQUIT);
    return key;
}

namespace detail {

void flush_console_line(bool end_line) {
    std::string shown;
    if (console().terminal) {
        static const bool shared = isatty(2) == 1;
        if (terminal_line().take_pending(shown) && end_line && shared) write_all(console().fd, "\n", 1);
        return;
    }
    if (emulated_line().take_pending(shown) && end_line) shown += '\n';
    write_all(console().fd, shown.data(), shown.size());
}

}  // namespace detail
}  // namespace dos
