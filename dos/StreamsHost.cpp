// The system side of the standard streams on POSIX hosts (see
// StreamsHost.h): descriptors 0, 1 and 2 read and written directly.
//
// Relies on read/write, poll and isatty. Input bytes are data; nothing
// here interprets them.
#include "dos/StreamsHost.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "dos/Dos.h"
#include "dos/HostNames.h"

namespace dos {

bool stdin_is_terminal() { return isatty(0) == 1; }
bool stdout_is_terminal() { return isatty(1) == 1; }

namespace detail {

void write_all(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, bytes, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        bytes += r;
        n -= static_cast<std::size_t>(r);
    }
}

namespace streams_host {

bool stdin_ready(int ms) {
    pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

long long read_stdin(char* bytes, std::size_t n) {
    ssize_t r;
    do r = read(0, bytes, n);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace streams_host
}  // namespace detail
}  // namespace dos
