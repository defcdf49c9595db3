// The system side of dos::File on POSIX hosts (see FileHost.h): opening,
// reading, writing and positioning descriptors, their status, and locks
// taken with flock.
//
// Relies on POSIX open/read/write/lseek/fstat/lstat/flock. Host paths
// come from host_path; a lock is only ever taken on a plain file opened
// without following a link, so a link or FIFO planted at the name is not
// what gets locked or waited on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>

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
    }
    return O_RDONLY;
}

int wait_for_lock(int fd) {
    int r;
    do r = flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

int open_file(const char* dos_path, File::Mode mode, bool writable, std::string& host) {
    const int flags = open_flags(mode);
    int fd = -1;
    // For reading, a name that opens exactly as given is what host_path
    // would give (see literal_host_path): no lookup before the open.
    if (!writable && literal_host_path(dos_path, host)) fd = ::open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        if (!host_path(dos_path, host)) return -1;
        if (writable) {
            ignore_file_size_signal();
            if (is_read_only_file(host)) return -1;
        }
        fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
    }
    if (fd < 0) return -1;
    struct stat st;
    bool usable = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    if (usable && (flags & O_NONBLOCK))  // opened so as not to wait: plain files only
        usable = S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, flags & ~(O_NONBLOCK | O_ACCMODE)) == 0;
    if (usable) return fd;
    ::close(fd);
    return -1;
}

long long read_some(int fd, void* bytes, std::size_t n) { return ::read(fd, bytes, n); }

long long write_some(int fd, const void* bytes, std::size_t n) { return ::write(fd, bytes, n); }

bool interrupted() { return errno == EINTR; }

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

void random_numbers(unsigned* values, int n) {
    std::random_device random;
    for (int i = 0; i < n; ++i) values[i] = random();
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

int open_locked_file(const std::string& host, FileIdentity& held, bool& missing) {
    // O_NONBLOCK: a FIFO planted at the name must not stall the open.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || wait_for_lock(fd) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    held.device = static_cast<std::uint64_t>(st.st_dev);
    held.inode = static_cast<std::uint64_t>(st.st_ino);
    return fd;
}

}  // namespace detail::file_host
}  // namespace dos
