// dos::File: a buffered binary stream over one file descriptor, with one
// buffer that holds either read-ahead or pending writes; files of a new
// unique name, and files held under an exclusive lock.
//
// Relies on POSIX open/read/write/lseek/fstat/flock. File contents are data, not
// interpreted here; the names come from callers and go through host_path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <random>

#include "dos/HostFiles.h"
#include "dos/HostNames.h"

namespace dos {
namespace {

// The buffer of a stream nobody sized: large enough that per-call costs
// vanish against the copy, small enough to keep many files open cheaply.
constexpr std::size_t DEFAULT_BUFFER_SIZE = 8192;
// What set_buffer_size(0) asks for: the least that still batches the
// byte-at-a-time readers.
constexpr std::size_t SMALL_BUFFER_SIZE = 512;

// DOS refuses to overwrite a read-only file, and so does this layer, for
// every user (the owner's write permission is the read-only attribute).
bool is_read_only_file(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

mode_t process_umask() { return creation_mask(); }

}  // namespace

// A write past the file-size limit must come back as a write error, not
// end the process: the callers then report it and clean up.
void detail::ignore_file_size_signal() {
    // Once, whichever thread asks first.
    static const bool done = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

File::~File() {
    close();
    delete[] buf_;
}

bool File::is_open() const { return fd_ >= 0; }

bool File::open_host(const char* dos_path, int flags, bool writable) {
    close();
    error_ = false;
    std::string host;
    int fd = -1;
    // For reading, a name that opens exactly as given is what host_path
    // would give (see literal_host_path): no lookup before the open.
    if (!writable && detail::literal_host_path(dos_path, host))
        fd = ::open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        if (!detail::host_path(dos_path, host)) return false;
        if (writable) {
            detail::ignore_file_size_signal();
            if (is_read_only_file(host)) return false;
        }
        fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
    }
    if (fd < 0) return false;
    struct stat st;
    bool usable = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    if (usable && (flags & O_NONBLOCK))  // opened so as not to wait: plain files only
        usable = S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, flags & ~(O_NONBLOCK | O_ACCMODE)) == 0;
    if (!usable) {
        ::close(fd);
        return false;
    }
    adopt(fd, host);
    return true;
}

// Takes over an opened descriptor as the stream's file, at offset 0.
void File::adopt(int fd, const std::string& host) {
    fd_ = fd;
    base_ = pos_ = len_ = 0;
    dirty_ = false;
    dot_name_ = detail::host_base_name(host)[0] == '.';
}

bool File::open(const char* dos_path, Mode mode) {
    switch (mode) {
    case Mode::read: return open_host(dos_path, O_RDONLY, false);
    case Mode::create: return open_host(dos_path, O_RDWR | O_CREAT | O_TRUNC, true);
    case Mode::update: return open_host(dos_path, O_RDWR, true);
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    case Mode::read_regular: return open_host(dos_path, O_RDONLY | O_NONBLOCK, false);
    }
    return false;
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
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    detail::ignore_file_size_signal();
    for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
        std::string name = dos_dir + prefix;
        for (int i = 0; i < RANDOM_CHARACTERS; ++i) name += ALPHABET[random() % (sizeof ALPHABET - 1)];
        name += extension;
        std::string host;
        if (!detail::host_path(name.c_str(), host)) return false;
        const int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a new file: only a strange file system refuses
            ::close(fd);
            ::unlink(host.c_str());
            return false;
        }
        adopt(fd, host);
        dos_path = name;
        return true;
    }
    return false;
}

namespace {

bool names_same_file(const std::string& host, const struct stat& held) {
    struct stat st;
    return lstat(host.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
}

int wait_for_lock(int fd) {
    int r;
    do r = flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    return r;
}

// Each repeat means another process replaced the file just as this one
// locked it; far more of them can only mean the name is being replaced
// behind the program's back without end.
constexpr int LOCK_ATTEMPTS = 1000;

}  // namespace

File::LockResult File::open_locked(const char* dos_path) {
    close();
    error_ = false;
    std::string host;
    if (!detail::host_path(dos_path, host)) return LockResult::refused;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        // O_NONBLOCK: a FIFO planted at the name must not stall the open.
        const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? LockResult::missing : LockResult::refused;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || wait_for_lock(fd) != 0 ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return LockResult::refused;
        }
        if (names_same_file(host, st)) {
            adopt(fd, host);
            return LockResult::locked;
        }
        ::close(fd);
    }
    return LockResult::refused;
}

bool File::create_locked(const char* dos_path) {
    close();
    error_ = false;
    std::string host;
    if (!detail::host_path(dos_path, host)) return false;
    const int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (wait_for_lock(fd) != 0) {
        ::close(fd);
        ::unlink(host.c_str());
        return false;
    }
    adopt(fd, host);
    return true;
}

bool File::still_named(const char* dos_path) {
    std::string host;
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 && detail::host_path(dos_path, host) && names_same_file(host, st);
}

bool File::truncate_here() {
    return flush() && ftruncate(fd_, static_cast<off_t>(tell())) == 0;
}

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

bool File::fill() {
    if (!ensure_buffer()) return false;
    base_ += len_;
    pos_ = len_ = 0;
    ssize_t r;
    do r = ::read(fd_, buf_, cap_);
    while (r < 0 && errno == EINTR);
    if (r < 0) error_ = true;
    if (r <= 0) return false;
    len_ = static_cast<std::size_t>(r);
    return true;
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
        } else if (n - done >= cap_ && buf_) {
            // A large request bypasses the buffer.
            base_ += len_;
            pos_ = len_ = 0;
            ssize_t r = ::read(fd_, buf + done, n - done);
            if (r < 0 && errno == EINTR) continue;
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
        ssize_t r = ::write(fd_, bytes, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error_ = true;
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
    if (ok && pos_ != dirty_end_) ok = lseek(fd_, static_cast<off_t>(base_ + pos_), SEEK_SET) >= 0;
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

bool File::flush() {
    if (fd_ < 0 || !dirty_) return fd_ >= 0;
    bool ok = write_pending();
    dirty_ = false;
    return ok;
}

bool File::reposition(std::uint64_t pos) {
    if (lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return false;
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
    return flush() && reposition(pos);
}

bool File::skip(std::uint64_t n) { return seek(tell() + n); }

std::uint64_t File::tell() const { return base_ + pos_; }

std::uint64_t File::length() {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    return dirty_ ? std::max(size, base_ + dirty_end_) : size;
}

bool File::get_info(std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size) {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    attributes = detail::open_file_attributes(fd_, dot_name_, st);
    when = detail::dos_time_from_host(st.st_mtim.tv_sec);
    size = static_cast<std::uint64_t>(st.st_size);
    if (dirty_) size = std::max(size, base_ + dirty_end_);
    return true;
}

bool File::identity(FileIdentity& id) const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool File::at_end() {
    if (fd_ < 0) return true;
    if (pos_ < len_) return false;
    if (dirty_) return tell() >= length();
    return !fill();
}

bool File::sync() { return flush() && fsync(fd_) == 0; }

bool File::error() const { return error_; }

bool File::close() {
    if (fd_ < 0) return true;
    bool ok = flush();
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    base_ = pos_ = len_ = dirty_end_ = 0;
    dirty_ = false;
    return ok && !error_;
}

void File::set_buffer_size(std::size_t bytes) {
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

bool File::make_executable() {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode_t exec = ((mode & 0444) >> 2) & ~process_umask();
    return fchmod(fd_, mode | exec) == 0;
}

}  // namespace dos
