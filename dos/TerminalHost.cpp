// The console device on POSIX hosts (see TerminalHost.h): the controlling
// terminal, read in raw mode one key press at a time; QuietKeys holds that
// mode over a whole wait, so that a key typed between two reads is not
// echoed either.
//
// Relies on /dev/tty, termios and poll. Key bytes come from the user; an
// escape sequence (arrow and function keys) or a multi-byte character is
// consumed whole and reported as one extended key.
#include "dos/TerminalHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "dos/Dos.h"

namespace dos::detail::terminal_host {
namespace {

// How long the rest of an escape sequence may take to arrive: long enough
// for a slow remote link, short enough that a lone Esc feels immediate.
constexpr int SEQUENCE_WAIT_MS = 50;

// Sets raw mode (no line editing, no echo, no signal keys) on fd and
// gives the settings it found; false when fd takes no terminal settings.
bool enter_raw_mode(int fd, struct termios& found) {
    if (tcgetattr(fd, &found) != 0) return false;
    struct termios raw = found;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

// Raw mode for as long as the object lives; the previous settings come
// back at its end.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd) { active_ = enter_raw_mode(fd_, saved_); }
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

}  // namespace

const Device& device() {
    static const Device d = [] {
        Device found;
        int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            found.fd = fd;
            found.terminal = true;
        } else {
            found.terminal = isatty(2) == 1;
        }
        return found;
    }();
    return d;
}

bool stderr_on_terminal() { return isatty(2) == 1; }

unsigned columns() {
    struct winsize size {};
    return ioctl(device().fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool key_waiting() {
    RawMode raw(device().fd);
    return input_within(device().fd, 0);
}

int read_key() {
    int key = read_key_raw(device().fd);
    // Signal keys are read as keys in raw mode; they still count as the
    // break the user asked for (the settings are restored by now).
    if (key == 0x03) std::raise(SIGINT);
    if (key == 0x1C) std::raise(SIGQUIT);
    return key;
}

}  // namespace dos::detail::terminal_host

namespace dos {

struct QuietKeys::Saved {
    int fd;
    struct termios settings;
};

QuietKeys::QuietKeys() {
    const detail::terminal_host::Device& console = detail::terminal_host::device();
    if (!console.terminal) return;
    Saved found{console.fd, {}};
    if (detail::terminal_host::enter_raw_mode(found.fd, found.settings)) saved_ = std::make_unique<Saved>(found);
}

QuietKeys::~QuietKeys() {
    if (saved_) tcsetattr(saved_->fd, TCSANOW, &saved_->settings);
}

}  // namespace dos
