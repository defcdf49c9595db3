// dos::File on a stream: a pipe, a FIFO, a character device or a socket,
// read or written once and in order (see File::is_stream), and the
// standard streams opened as files of their own. The self-extractor never
// reads a stream: its build leaves the stream paths of File.cpp out and
// links stand-ins instead (stub/NoStreams.cpp).
//
// Relies on FileHost.h. What a stream carries is data, not interpreted
// here: the look-ahead hands bytes on as they are.
#include <algorithm>
#include <cstring>

#include "dos/FileHost.h"

namespace dos {

namespace host = detail::file_host;

bool detail::descriptor_is_stream(int fd) { return host::is_stream_fd(fd); }

bool File::open_standard(bool output) {
    close();
    error_ = false;
    const int fd = host::open_standard(output, open_error_);
    if (fd < 0) return false;
    adopt(fd, std::string());
    // Read or written in order even when it is a file (a < redirection):
    // it is the program's, with no name by which a worker could open it.
    stream_ = true;
    if (cap_ < STREAM_BUFFER_SIZE) {
        delete[] buf_;
        buf_ = nullptr;
        cap_ = 0;
        wanted_cap_ = STREAM_BUFFER_SIZE;
    }
    return true;
}

bool File::open_standard_input() { return open_standard(false); }
bool File::open_standard_output() { return open_standard(true); }

// A stream keeps what it read: the bytes before the position leave the
// buffer (all but STREAM_LOOK_BEHIND of them) only to make room, so that a
// reader can go back a little and look ahead as far as the buffer goes.
bool File::fill_stream() {
    if (!ensure_buffer()) return false;
    if (len_ == cap_) {
        const std::size_t cut = pos_ > STREAM_LOOK_BEHIND ? pos_ - STREAM_LOOK_BEHIND : 0;
        if (cut == 0) return false;  // the buffer holds nothing but what was asked for
        tap_bytes(base_ + cut);
        std::memmove(buf_, buf_ + cut, len_ - cut);
        base_ += cut;
        pos_ -= cut;
        len_ -= cut;
    }
    long long r;
    do r = host::read_some(fd_, buf_ + len_, cap_ - len_);
    while (r < 0 && host::interrupted());
    if (r < 0) error_ = true;
    if (r <= 0) return false;
    len_ += static_cast<std::size_t>(r);
    return true;
}

// Hands the tap the stream's bytes before end not yet handed on (all of
// them still in the buffer).
void File::tap_bytes(std::uint64_t end) {
    if (!tap_ || end <= tapped_) return;
    const std::size_t from = static_cast<std::size_t>(tapped_ - base_);
    tap_->write(buf_ + from, static_cast<std::size_t>(end - tapped_));
    tapped_ = end;
}

void File::tap_from_here(ByteOutput* tap) {
    tap_ = stream_ ? tap : nullptr;
    tapped_ = tell();
}

void File::tap_up_to(std::uint64_t pos) {
    if (pos >= base_ && pos <= base_ + len_) tap_bytes(pos);
}

std::size_t File::peek(std::size_t n) {
    if (fd_ < 0 || (dirty_ && !flush()) || !ensure_buffer()) return 0;
    if (!stream_ && len_ - pos_ < n) {
        // A file reads its buffer afresh from the position.
        if (!reposition(tell())) return 0;
        fill();
    }
    while (len_ - pos_ < n && fill()) {
    }
    return std::min(n, len_ - pos_);
}

bool File::skip_stream(std::uint64_t n) {
    while (n > 0) {
        if (pos_ == len_ && !fill()) return false;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
        pos_ += take;
        n -= take;
    }
    return true;
}

}  // namespace dos
