// The system side of dos::File and of exact host paths on POSIX hosts
// (see FileHost.h and HostFiles.h): opening, reading, writing and
// positioning descriptors, their status, locks taken with flock, and what
// stands at an exact host path.
//
// Relies on POSIX open/read/write/lseek/fstat/lstat/faccessat/flock, readlink and
// directory reading. Host paths come from host_path or from the user's
// tree being archived; a lock is only ever taken on a plain file opened
// without following a link, so a link or FIFO planted at the name is not
// what gets locked or waited on; names read from directories are only
// handed on.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "dos/FileHost.h"
#include "dos/HostFiles.h"
#include "dos/HostNames.h"

namespace dos {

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

namespace detail::file_host {

namespace {

// DOS refuses to overwrite a read-only file, and so does this layer, for
// every user (the owner's write permission is the read-only attribute).
bool is_read_only_file(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

int open_flags(File::Mode mode) {
    switch (mode) {
    case File::Mode::read: return O_RDONLY;
    case File::Mode::create: return O_RDWR | O_CREAT | O_TRUNC;
    case File::Mode::update: return O_RDWR;
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    case File::Mode::read_regular: return O_RDONLY | O_NONBLOCK;
    case File::Mode::write_stream: return O_WRONLY;
    }
    return O_RDONLY;
}

int wait_for_lock(int fd) {
    int r;
    do r = flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    return r;
}

FileVersion version_in(const struct stat& st) {
    FileVersion v;
    v.identity.device = static_cast<std::uint64_t>(st.st_dev);
    v.identity.inode = static_cast<std::uint64_t>(st.st_ino);
    v.size = static_cast<std::uint64_t>(st.st_size);
    v.modified_seconds = st.st_mtim.tv_sec;
    v.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return v;
}

}  // namespace

int open_file(const char* dos_path, File::Mode mode, bool writable, std::string& host, int& error,
              OpenFound* found) {
    const int flags = open_flags(mode);
    int fd = -1;
    error = 0;
    // For reading, a name that opens exactly as given is what host_path
    // would give (see literal_host_path): no lookup before the open.
    if (!writable && literal_host_path(dos_path, host)) fd = ::open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        if (!host_path(dos_path, host)) {
            error = ENOENT;
            return -1;
        }
        if (writable) {
            ignore_file_size_signal();
            if (is_read_only_file(host)) {
                error = EACCES;
                return -1;
            }
        }
        fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    bool usable = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    // Opened so as not to wait: plain files only, made to wait again now
    // or, for a stream that reads it, before its first read.
    const bool nonblocking = usable && (flags & O_NONBLOCK);
    if (nonblocking) usable = S_ISREG(st.st_mode) && (found || make_blocking(fd));
    if (usable) {
        if (found) {
            found->version = version_in(st);
            found->nonblocking = nonblocking;
        }
        return fd;
    }
    error = S_ISDIR(st.st_mode) ? EISDIR : NOT_PLAIN_FILE;
    ::close(fd);
    return -1;
}

int open_standard(bool output, int& error) {
    const int fd = fcntl(output ? 1 : 0, F_DUPFD_CLOEXEC, 3);
    error = fd < 0 ? errno : 0;
    return fd;
}

bool is_stream_fd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
#ifdef F_SETPIPE_SZ
    // A larger pipe lets the other end run further ahead: fewer waits on
    // either side (a request the system may refuse, at no cost).
    if (S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

std::string error_text(int error) {
    if (error == NOT_PLAIN_FILE) return "Not a regular file";
    return std::generic_category().message(error);  // no buffer shared between threads
}

long long read_some(int fd, void* bytes, std::size_t n) { return ::read(fd, bytes, n); }

long long read_some_at(int fd, void* bytes, std::size_t n, std::uint64_t pos) {
    return ::pread(fd, bytes, n, static_cast<off_t>(pos));
}

long long write_some(int fd, const void* bytes, std::size_t n) { return ::write(fd, bytes, n); }

bool write_at(int fd, std::uint64_t pos, const void* bytes, std::size_t n) {
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t put = pwrite(fd, at, n, static_cast<off_t>(pos));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        pos += static_cast<std::uint64_t>(put);
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool interrupted() { return errno == EINTR; }

int last_error() { return errno; }

bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR; }

bool seek_to(int fd, std::uint64_t pos) { return lseek(fd, static_cast<off_t>(pos), SEEK_SET) >= 0; }

bool truncate_at(int fd, std::uint64_t pos) { return ftruncate(fd, static_cast<off_t>(pos)) == 0; }

bool size_of(int fd, std::uint64_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool info_of(int fd, bool dot_name, std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    attributes = open_file_attributes(fd, dot_name, st);
    when = dos_time_from_host(st.st_mtim.tv_sec);
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool identity_of(int fd, FileIdentity& id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool version_of(int fd, FileVersion& v) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    v = version_in(st);
    return true;
}

bool info_and_details_of(int fd, bool dot_name, const std::string& host, std::uint8_t& attributes, DosDateTime& when,
                         bool& has_mode, std::uint16_t& mode, bool& through_link) {
    struct stat st, named;
    if (fstat(fd, &st) != 0) return false;
    attributes = open_file_attributes(fd, dot_name, st);
    when = dos_time_from_host(st.st_mtim.tv_sec);
    has_mode = true;
    mode = static_cast<std::uint16_t>(st.st_mode & 07777);
    through_link = lstat(host.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    return true;
}

bool version_at(const std::string& host, bool follow, FileVersion& v) {
    struct stat st;
    if ((follow ? stat(host.c_str(), &st) : lstat(host.c_str(), &st)) != 0) return false;
    v = version_in(st);
    return true;
}

// Asked with the effective user's rights, as opening the file would be.
bool writable_at(const std::string& host) { return faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) == 0; }

bool identity_at(const std::string& host, FileIdentity& id) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool sync_fd(int fd) { return fsync(fd) == 0; }

int close_fd(int fd) { return ::close(fd); }

bool make_executable(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777;
    const mode_t exec = ((mode & 0444) >> 2) & ~mode_t(creation_mask());
    return fchmod(fd, mode | exec) == 0;
}

// The kernel's random source: getrandom, repeated when a signal cuts it
// short; where the kernel has none, its random device.
void random_numbers(unsigned* values, int n) {
    auto* bytes = reinterpret_cast<unsigned char*>(values);
    std::size_t want = sizeof *values * static_cast<std::size_t>(n), got = 0;
    while (got < want) {
        const ssize_t r = getrandom(bytes + got, want - got, 0);
        if (r > 0) got += static_cast<std::size_t>(r);
        else if (errno != EINTR) break;
    }
    if (got == want) return;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && got < want) {
        const ssize_t r = ::read(fd, bytes + got, want - got);
        if (r > 0) got += static_cast<std::size_t>(r);
        else if (r == 0 || errno != EINTR) break;
    }
    if (fd >= 0) close(fd);
}

int create_unique_file(const std::string& host, bool& taken) {
    const int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        taken = errno == EEXIST;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a new file: only a strange file system refuses
        ::close(fd);
        ::unlink(host.c_str());
        return -1;
    }
    return fd;
}

int create_locked_file(const std::string& host) {
    const int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (wait_for_lock(fd) != 0) {
        ::close(fd);
        ::unlink(host.c_str());
        return -1;
    }
    return fd;
}

int open_locked_file(const std::string& host, FileIdentity& held, bool& missing, int& error) {
    // O_NONBLOCK: a FIFO planted at the name must not stall the open.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        error = errno == ELOOP ? NOT_PLAIN_FILE : errno;
        return -1;
    }
    struct stat st {};
    const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!plain || wait_for_lock(fd) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = !plain ? (S_ISDIR(st.st_mode) ? EISDIR : NOT_PLAIN_FILE) : errno;
        ::close(fd);
        return -1;
    }
    held.device = static_cast<std::uint64_t>(st.st_dev);
    held.inode = static_cast<std::uint64_t>(st.st_ino);
    error = 0;
    return fd;
}

// The opens that leave a descriptor non-blocking set no other status flag
// (O_NOFOLLOW and O_CLOEXEC are none): clearing them all clears that one,
// without asking for them first.
bool make_blocking(int fd) { return fcntl(fd, F_SETFL, 0) == 0; }

int open_exact_file(const std::string& host_path, int& error, OpenFound* found) {
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link at the final name is refused as something other than a file.
        error = errno == ELOOP ? NOT_PLAIN_FILE : errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!found && !make_blocking(fd))) {
        error = S_ISDIR(st.st_mode) ? EISDIR : NOT_PLAIN_FILE;
        ::close(fd);
        return -1;
    }
    if (found) {
        found->version = version_in(st);
        found->nonblocking = true;
    }
    error = 0;
    return fd;
}

bool read_names(const std::string& host_dir, std::vector<std::string>& names) {
    DIR* d = opendir(host_dir.c_str());
    if (!d) return false;
    while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return true;
}

}  // namespace detail::file_host

bool host_stat(const std::string& host_path, HostStat& out) {
    out = HostStat{};
    struct stat st;
    if (host_path.empty() || lstat(host_path.c_str(), &st) != 0) return false;
    out.kind = S_ISREG(st.st_mode)   ? HostFileKind::regular
               : S_ISDIR(st.st_mode) ? HostFileKind::directory
               : S_ISLNK(st.st_mode) ? HostFileKind::symlink
                                     : HostFileKind::other;
    out.other_kind = S_ISFIFO(st.st_mode) ? UnstoredKind::fifo : S_ISSOCK(st.st_mode) ? UnstoredKind::socket
                                                                                       : UnstoredKind::device;
    out.mode = static_cast<std::uint16_t>(st.st_mode & 07777);
    out.seconds = st.st_mtim.tv_sec;
    out.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.when = detail::dos_time_from_host(st.st_mtim.tv_sec);
    out.attributes = out.kind == HostFileKind::symlink ? ATTR_ARCHIVE : detail::host_attributes(host_path, st);
    return true;
}

bool host_link_text(const std::string& host_path, std::string& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(host_path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool remove_host_file(const std::string& host_path) {
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;
    return unlink(host_path.c_str()) == 0;
}

bool host_current_directory(std::string& out) {
    std::string cwd(256, '\0');
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return false;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    if (cwd.empty() || cwd[0] != '/') return false;  // unreachable from here (another root)
    out = cwd;
    return true;
}

// A backslash is a character of a name here, and there are no drives.
bool is_host_separator(char c) { return c == '/'; }
std::size_t host_drive_length(const std::string&) { return 0; }

bool running_as_root() { return geteuid() == 0; }

// Read once: nothing in the program changes the mask, and reading it means
// setting it for a moment, which another thread creating a file must never
// see.
std::uint16_t creation_mask() {
    static const std::uint16_t mask = [] {
        const mode_t m = umask(022);
        umask(m);
        return static_cast<std::uint16_t>(m & 07777);
    }();
    return mask;
}

}  // namespace dos
