// dos::File: a buffered binary stream over one file descriptor, with one
// buffer that holds either read-ahead or pending writes; files of a new
// unique name, and files held under an exclusive lock. The same on every
// system: what it asks of the system is in FileHost.h.
//
// Relies on FileHost.h and host_path. File contents are data, not
// interpreted here; the names come from callers and go through host_path.
#include <algorithm>
#include <cstring>
#include <new>

#include "dos/FileHost.h"
#include "dos/HostNames.h"

namespace dos {

namespace host = detail::file_host;

namespace {

// The buffer of a stream nobody sized: large enough that per-call costs
// vanish against the copy, small enough to keep many files open cheaply.
constexpr std::size_t DEFAULT_BUFFER_SIZE = 8192;
// The self-extractor reads its own program file alone, never a stream:
// its build (VAK_STUB_BUILD) leaves the paths of streams out.
#ifdef VAK_STUB_BUILD
constexpr bool STREAMS = false;
#else
constexpr bool STREAMS = true;
#endif
// What set_buffer_size(0) asks for: the least that still batches the
// byte-at-a-time readers.
constexpr std::size_t SMALL_BUFFER_SIZE = 512;

}  // namespace

File::~File() {
    close();
    delete[] buf_;
}

bool File::is_open() const { return fd_ >= 0; }

bool File::open_host(const char* dos_path, int mode, bool writable) {
    close();
    error_ = false;
    open_error_ = 0;
    std::string host;
    const int fd = host::open_file(dos_path, static_cast<Mode>(mode), writable, host, open_error_);
    if (fd < 0) return false;
    adopt(fd, host);
    return true;
}

// Takes over an opened descriptor as the stream's file, at offset 0;
// plain: the open found a plain file, which is never a stream.
void File::adopt(int fd, const std::string& host, bool plain) {
    fd_ = fd;
    open_error_ = 0;
    base_ = pos_ = len_ = 0;
    dirty_ = false;
    dot_name_ = detail::host_base_name(host)[0] == '.';
    host_ = host;
    if (!STREAMS) return;
    stream_ = !plain && detail::descriptor_is_stream(fd);
    if (!stream_) return;
    tap_ = nullptr;
    tapped_ = 0;
    // A stream's buffer must hold what a reader looks at ahead.
    if (cap_ < STREAM_BUFFER_SIZE) {
        delete[] buf_;
        buf_ = nullptr;
        cap_ = 0;
        wanted_cap_ = STREAM_BUFFER_SIZE;
    }
}

bool File::open(const char* dos_path, Mode mode) {
    return open_host(dos_path, static_cast<int>(mode),
                     mode == Mode::create || mode == Mode::update || (STREAMS && mode == Mode::write_stream));
}

bool File::open_plain(const char* dos_path, std::optional<FileVersion>& found) {
    close();
    error_ = false;
    open_error_ = 0;
    std::string host;
    host::OpenFound opened;
    const int fd = host::open_file(dos_path, Mode::read_regular, false, host, open_error_, &opened);
    if (fd < 0) return false;
    adopt(fd, host, true);
    found = opened.version;
    return true;
}

// Names drawn per attempt: a clash with another file is rare, so running
// out of them means the directory holds nothing but our names or that
// creating files there fails for another reason.
constexpr int UNIQUE_NAME_ATTEMPTS = 64;
constexpr int RANDOM_CHARACTERS = 5;

bool File::create_unique(const std::string& dos_dir, const char* prefix, const char* extension,
                         std::string& dos_path) {
    close();
    error_ = false;
    open_error_ = 0;
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    detail::ignore_file_size_signal();
    for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
        unsigned random[RANDOM_CHARACTERS];
        host::random_numbers(random, RANDOM_CHARACTERS);
        std::string name = dos_dir + prefix;
        for (const unsigned r : random) name += ALPHABET[r % (sizeof ALPHABET - 1)];
        name += extension;
        std::string host;
        if (!detail::host_path(name.c_str(), host)) return false;
        bool taken = false;
        const int fd = host::create_unique_file(host, taken);
        if (fd < 0) {
            if (taken) continue;
            return false;
        }
        adopt(fd, host);
        dos_path = name;
        return true;
    }
    return false;
}

namespace {

// Each repeat means another process replaced the file just as this one
// locked it; far more of them can only mean the name is being replaced
// behind the program's back without end.
constexpr int LOCK_ATTEMPTS = 1000;

}  // namespace

File::LockResult File::open_locked(const char* dos_path) {
    close();
    error_ = false;
    open_error_ = 0;
    std::string host;
    if (!detail::host_path(dos_path, host)) return LockResult::refused;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        FileIdentity held, now;
        bool missing = false;
        const int fd = host::open_locked_file(host, held, missing, open_error_);
        if (fd < 0) return missing ? LockResult::missing : LockResult::refused;
        // What was locked must still be what the name stands for.
        if (host::identity_at(host, now) && now == held) {
            adopt(fd, host);
            return LockResult::locked;
        }
        host::close_fd(fd);
    }
    return LockResult::refused;
}

bool File::create_locked(const char* dos_path) {
    close();
    error_ = false;
    open_error_ = 0;
    std::string host;
    if (!detail::host_path(dos_path, host)) return false;
    const int fd = host::create_locked_file(host);
    if (fd < 0) return false;
    adopt(fd, host);
    return true;
}

bool File::still_named(const char* dos_path) {
    std::string host;
    FileIdentity held, now;
    return fd_ >= 0 && identity(held) && detail::host_path(dos_path, host) && host::identity_at(host, now) &&
           now == held;
}

bool File::truncate_here() { return flush() && host::truncate_at(fd_, tell()); }

bool File::ensure_buffer() {
    if (buf_) return true;
    std::size_t cap = wanted_cap_ ? wanted_cap_ : DEFAULT_BUFFER_SIZE;
    buf_ = new (std::nothrow) std::uint8_t[cap];
    if (!buf_) {
        error_ = true;
        return false;
    }
    cap_ = cap;
    return true;
}

bool File::wait_on_reads() {
    if (fd_ >= 0 && host::make_blocking(fd_)) return true;
    error_ = true;
    return false;
}

bool File::fill() {
    if (STREAMS && stream_) return fill_stream();
    if (!ensure_buffer()) return false;
    base_ += len_;
    pos_ = len_ = 0;
    long long r;
    do r = host::read_some(fd_, buf_, cap_);
    while (r < 0 && host::interrupted());
    if (r < 0) error_ = true;
    if (r <= 0) return false;
    len_ = static_cast<std::size_t>(r);
    return true;
}

std::size_t File::read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t n) {
    if (fd_ < 0 || (STREAMS && stream_) || (dirty_ && !flush())) return 0;
    std::size_t done = 0;
    // What the read-ahead holds is taken from it.
    if (pos >= base_ && pos - base_ < len_) {
        done = std::min(len_ - static_cast<std::size_t>(pos - base_), n);
        std::memcpy(buf, buf_ + (pos - base_), done);
    }
    while (done < n) {
        long long r;
        do r = host::read_some_at(fd_, buf + done, n - done, pos + done);
        while (r < 0 && host::interrupted());
        if (r < 0) error_ = true;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

int File::read_byte_slow() {
    if (fd_ < 0 || (dirty_ && !flush()) || !fill()) return -1;
    return buf_[pos_++];
}

std::size_t File::read(std::uint8_t* buf, std::size_t n) {
    if (fd_ < 0 || (dirty_ && !flush())) return 0;
    std::size_t done = 0;
    while (done < n) {
        if (pos_ < len_) {
            std::size_t take = std::min(len_ - pos_, n - done);
            std::memcpy(buf + done, buf_ + pos_, take);
            pos_ += take;
            done += take;
        } else if (n - done >= cap_ && buf_ && !(STREAMS && stream_)) {
            // A large request bypasses the buffer.
            base_ += len_;
            pos_ = len_ = 0;
            const long long r = host::read_some(fd_, buf + done, n - done);
            if (r < 0 && host::interrupted()) continue;
            if (r < 0) error_ = true;
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
            base_ += static_cast<std::uint64_t>(r);
        } else if (!fill()) {
            break;
        }
    }
    return done;
}

bool File::write_all(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const long long r = host::write_some(fd_, bytes, n);
        if (r < 0 && host::interrupted()) continue;
        if (r <= 0) {
            error_ = true;
            if (STREAMS && r < 0) write_error_ = host::last_error();
            return false;
        }
        bytes += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool File::start_writing() {
    if (!ensure_buffer()) return false;
    if (pos_ != len_ && !reposition(base_ + pos_)) return false;  // drop unread read-ahead
    base_ += pos_;
    pos_ = len_ = dirty_end_ = 0;
    dirty_ = true;
    return true;
}

bool File::write_pending() {
    bool ok = write_all(buf_, dirty_end_);
    // After a seek back within the pending bytes the cursor is not at
    // their end: the descriptor must follow it.
    if (ok && pos_ != dirty_end_) ok = host::seek_to(fd_, base_ + pos_);
    if (!ok) error_ = true;
    base_ += pos_;
    pos_ = dirty_end_ = 0;
    return ok;
}

std::size_t File::write(const std::uint8_t* buf, std::size_t n) {
    if (fd_ < 0 || (!dirty_ && !start_writing())) return 0;
    if (pos_ + n <= cap_) {
        std::memcpy(buf_ + pos_, buf, n);
        pos_ += n;
        dirty_end_ = std::max(dirty_end_, pos_);
        return n;
    }
    if (!write_pending()) return 0;
    if (n >= cap_) {
        if (!write_all(buf, n)) return 0;
        base_ += n;
        return n;
    }
    std::memcpy(buf_, buf, n);
    pos_ = dirty_end_ = n;
    return n;
}

void File::discard_pending() {
    if (!dirty_) return;
    pos_ = dirty_end_ = 0;
    dirty_ = false;
}

bool File::write_over(std::uint64_t pos, const std::uint8_t* bytes, std::size_t n) {
    if (fd_ < 0 || (STREAMS && stream_) || pos > tell() || n > tell() - pos) return false;
    if (!dirty_) {
        // Nothing pending (a read-ahead may hold the bytes): written where
        // they stand, the position put back.
        const std::uint64_t back = tell();
        return seek(pos) && write(bytes, n) == n && seek(back);
    }
    const std::size_t handed = pos < base_ ? static_cast<std::size_t>(std::min<std::uint64_t>(n, base_ - pos)) : 0;
    if (handed != 0 && !host::write_at(fd_, pos, bytes, handed)) {
        error_ = true;
        if (STREAMS) write_error_ = host::last_error();
        return false;
    }
    // The rest lies within the pending writes: pos + n is at most tell().
    if (n > handed) std::memcpy(buf_ + (pos + handed - base_), bytes + handed, n - handed);
    return true;
}

bool File::flush() {
    if (fd_ < 0 || !dirty_) return fd_ >= 0;
    bool ok = write_pending();
    dirty_ = false;
    return ok;
}

bool File::reposition(std::uint64_t pos) {
    if (!host::seek_to(fd_, pos)) return false;
    base_ = pos;
    pos_ = len_ = 0;
    return true;
}

bool File::seek(std::uint64_t pos) {
    if (fd_ < 0) return false;
    // Within the read-ahead, or within the pending writes (a header written
    // over its placeholder costs no write of its own).
    const std::size_t held = dirty_ ? dirty_end_ : len_;
    if (pos >= base_ && pos - base_ <= held) {
        pos_ = static_cast<std::size_t>(pos - base_);
        return true;
    }
    // A stream goes on by reading, never back past its buffer.
    if (STREAMS && stream_) return !dirty_ && pos > tell() && skip_stream(pos - tell());
    return flush() && reposition(pos);
}

bool File::skip(std::uint64_t n) { return seek(tell() + n); }

std::uint64_t File::tell() const { return base_ + pos_; }

std::uint64_t File::length() {
    std::uint64_t size;
    if (fd_ < 0 || (STREAMS && stream_) || !host::size_of(fd_, size)) return 0;
    return dirty_ ? std::max(size, base_ + dirty_end_) : size;
}

bool File::get_info(std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size) {
    if (fd_ < 0 || !host::info_of(fd_, dot_name_, attributes, when, size)) return false;
    if (dirty_) size = std::max(size, base_ + dirty_end_);
    return true;
}

bool File::identity(FileIdentity& id) const { return fd_ >= 0 && host::identity_of(fd_, id); }

bool File::version(FileVersion& v) const { return fd_ >= 0 && host::version_of(fd_, v); }

bool File::host_details(std::uint8_t& attributes, DosDateTime& when, bool& has_mode, std::uint16_t& mode,
                        bool& through_link) const {
    return fd_ >= 0 &&
           host::info_and_details_of(fd_, dot_name_, host_, attributes, when, has_mode, mode, through_link);
}

std::string File::failure() const { return write_error_ == 0 ? std::string() : host::error_text(write_error_); }

std::string File::open_failure() const { return open_error_ == 0 ? std::string() : host::error_text(open_error_); }

bool file_version(const char* dos_path, FileVersion& v) {
    std::string host;
    return detail::host_path(dos_path, host) && host::version_at(host, true, v);
}

bool file_writable(const char* dos_path) {
    std::string host;
    return detail::host_path(dos_path, host) && host::writable_at(host);
}

bool File::at_end() {
    if (fd_ < 0) return true;
    if (pos_ < len_) return false;
    if (dirty_) return tell() >= length();
    return !fill();
}

bool File::sync() { return flush() && ((STREAMS && stream_) || host::sync_fd(fd_)); }

bool File::error() const { return error_; }

bool File::close() {
    if (fd_ < 0) return true;
    bool ok = flush();
    if (host::close_fd(fd_) != 0) ok = false;
    fd_ = -1;
    base_ = pos_ = len_ = dirty_end_ = 0;
    dirty_ = false;
    if (STREAMS) stream_ = false;
    return ok && !error_;
}

void File::set_buffer_size(std::size_t bytes) {
    // A stream keeps the buffer it was opened with: what it holds cannot
    // be read again.
    if (STREAMS && stream_) return;
    std::size_t wanted = bytes ? bytes : SMALL_BUFFER_SIZE;
    if (buf_ && cap_ != wanted && fd_ >= 0) {
        // Keep the position: write what is pending, forget the read-ahead.
        if (dirty_) flush();
        else if (pos_ != len_) reposition(base_ + pos_);
        base_ += pos_;
        pos_ = len_ = 0;
    }
    if (cap_ != wanted) {
        delete[] buf_;
        buf_ = nullptr;
        cap_ = 0;
    }
    wanted_cap_ = wanted;
}

bool File::make_executable() { return fd_ >= 0 && host::make_executable(fd_); }

}  // namespace dos
