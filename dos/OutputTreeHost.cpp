// The system side of OutputTree on POSIX hosts (see OutputTreeHost.h):
// lookups, directories and the temporary file through descriptors of
// the directories opened on the way.
//
// Relies on openat/fstatat/mkdirat/renameat/linkat/unlinkat/symlinkat,
// O_TMPFILE files linked in by their descriptor or through /proc/self/fd
// where those work, and
// the name forms of HostNames.h. Names come checked from OutputTree.cpp
// and are only ever used within the directory descriptor given with
// them, with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW.
#include "dos/OutputTreeHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "dos/HostFiles.h"
#include "dos/HostNames.h"

namespace dos::detail::output_host {

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Files without a name are linked in through /proc/self/fd; the host
// without it (or a file system without them) gets named temporary files.
bool unnamed_files_work(OutputTree::State& s) {
    // Whether the process has /proc/self/fd is asked once.
    static const bool proc_fd = access("/proc/self/fd", X_OK) == 0;
    if (s.unnamed_files == 0) s.unnamed_files = proc_fd ? 1 : 2;
    return s.unnamed_files == 1;
}

// Links the open unnamed temporary file under name in its directory: by
// its descriptor itself where the system lets this process do that (one
// call, no path to resolve), else through /proc/self/fd, whose path takes
// a lookup of four names for every file.
bool link_unnamed(OutputTree::State& s, const std::string& name) {
    if (s.descriptor_links != 2) {
        if (linkat(s.temp_fd, "", s.dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) {
            s.descriptor_links = 1;
            return true;
        }
        // A name taken is the answer either way.
        if (errno == EEXIST) return false;
        s.descriptor_links = 2;
    }
    // "/proc/self/fd/" and the descriptor's number, written from the end.
    char path[32];
    char* p = path + sizeof path;
    *--p = '\0';
    unsigned v = static_cast<unsigned>(s.temp_fd);
    do *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
    p -= 14;
    std::memcpy(p, "/proc/self/fd/", 14);
    return linkat(AT_FDCWD, p, s.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void set_times(int fd, const char* name, const HostStamp& stamp, int flags) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {stamp.seconds, stamp.nanoseconds}};
    if (name) utimensat(fd, name, times, flags);
    else futimens(fd, times);
}

}  // namespace

const int not_found = ENOENT;
const int invalid_name = EINVAL;
const int is_directory = EISDIR;

int last_error() { return errno; }
bool name_taken(int error) { return error == EEXIST; }
std::string error_text(int error) { return std::generic_category().message(error); }

std::uint16_t new_file_mode() { return 0666 & ~creation_mask(); }


int close_descriptor(int fd) { return close(fd); }
int duplicate_descriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool directory_key(int fd, DirectoryKey& key) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    key = DirectoryKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool file_identity(const std::string& host, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

int open_destination(const std::string& host, int& error) {
    const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = errno;
    return fd;
}

// Every missing directory of the path, outermost first (the destination
// the user named: its own links are followed).
void make_destination(const std::string& host) {
    for (std::size_t at = host.find('/', 1); at != std::string::npos; at = host.find('/', at + 1))
        mkdir(host.substr(0, at).c_str(), 0777);
    mkdir(host.c_str(), 0777);
}

// Any name but an empty one is a file name here.
int name_problem(const std::string&) { return 0; }

bool entry_at(int dir_fd, const std::string& name, Entry& entry, int& error) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    entry.kind = S_ISREG(st.st_mode)   ? EntryKind::regular
                 : S_ISDIR(st.st_mode) ? EntryKind::directory
                 : S_ISLNK(st.st_mode) ? EntryKind::link
                                       : EntryKind::special;
    entry.read_only = entry.kind == EntryKind::regular && !(st.st_mode & S_IWUSR);
    entry.mode = st.st_mode & 07777;
    entry.time = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    return true;
}

DosDateTime dos_time_of(const Entry& entry) { return dos_time_from_host(static_cast<long long>(entry.time)); }

bool is_protected(const OutputTree::State& s, const Entry& entry) {
    return entry.device == s.protected_dev && entry.inode == s.protected_ino;
}

bool make_directory_at(int dir_fd, const std::string& name) { return mkdirat(dir_fd, name.c_str(), 0777) == 0; }

int open_directory_at(int dir_fd, const std::string& name, OutputFailure& failure, int& error) {
    const int fd = openat(dir_fd, name.c_str(), DIRECTORY_FLAGS);
    if (fd >= 0) return fd;
    failure = errno == ELOOP ? OutputFailure::link_in_path
              : errno == ENOTDIR ? OutputFailure::file_in_path
                                 : OutputFailure::host_refused;
    if (failure == OutputFailure::host_refused && error == 0) error = errno;
    return -1;
}

bool set_new_directory_attributes(int dir_fd, const std::string& name, std::uint8_t attributes, int& error) {
    const int fd = openat(dir_fd, name.c_str(), DIRECTORY_FLAGS);
    const bool set = fd >= 0 && set_open_file_attributes(fd, name[0] == '.', attributes);
    if (fd >= 0) close(fd);
    if (!set) error = EPERM;
    return set;
}

OutputFailure stamp_directory_at(OutputTree::State& s, const std::string& name, const HostStamp& stamp) {
    const int fd = openat(s.dir_fd, name.c_str(), DIRECTORY_FLAGS);
    if (fd < 0) return host_refused(s);
    if (stamp.has_mode) fchmod(fd, stamp.mode);
    if (stamp.has_time) set_times(fd, nullptr, stamp, 0);
    close(fd);
    return OutputFailure::none;
}

int open_unnamed(OutputTree::State& s) {
    if (!unnamed_files_work(s)) return -1;
    const int fd = openat(s.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) s.unnamed_files = 2;
    return fd;
}

int create_temp(int dir_fd, const std::string& name, bool& taken) {
    const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    taken = fd < 0 && errno == EEXIST;
    return fd;
}

std::size_t write_temp(OutputTree::State& s, const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (s.temp_fd >= 0 && done < n) {
        const ssize_t r = ::write(s.temp_fd, bytes + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            s.error = r < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void settle_temp(OutputTree::State& s, std::uint8_t attributes, DosDateTime when) {
    const bool stamped = std::exchange(s.stamped, false);
    const HostStamp& stamp = s.host_stamp;
    // With exact permissions the read-only bit is theirs to give: the
    // attributes go on with those permissions and the owner's write bit
    // (one change of mode), which is taken away after when they lack it.
    const bool exact_mode = stamped && stamp.has_mode;
    const std::uint8_t kept = exact_mode ? attributes & ~ATTR_READ_ONLY : attributes;
    set_new_file_attributes(s.temp_fd, s.name[0] == '.', kept, exact_mode ? stamp.mode : s.replaced_mode);
    if (exact_mode && (stamp.mode & S_IWUSR) == 0) fchmod(s.temp_fd, stamp.mode);
    if (stamped && stamp.has_time) set_times(s.temp_fd, nullptr, stamp, 0);
    else set_open_file_time(s.temp_fd, when);
}

bool linked_in_place(OutputTree::State& s, OutputFailure& result) {
    if (s.temp_fd < 0 || !s.temp.empty()) return false;
    result = OutputFailure::host_refused;
    if (!link_unnamed(s, s.name)) {
        if (errno == EEXIST) return false;
        s.error = errno;
        remove_temp(s);
        return true;
    }
    const int fd = s.temp_fd;
    s.temp_fd = -1;
    release_pending(s);
    if (close(fd) != 0) {
        s.error = errno;
        unlinkat(s.dir_fd, s.name.c_str(), 0);
        return true;
    }
    result = OutputFailure::none;
    return true;
}

bool name_unnamed(OutputTree::State& s) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = next_temp_name(s);
        if (link_unnamed(s, name)) {
            s.temp = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    s.error = errno;
    return false;
}

bool put_in_place(OutputTree::State& s) { return renameat(s.dir_fd, s.temp.c_str(), s.dir_fd, s.name.c_str()) == 0; }

// A second link fails when the name is taken, whatever stands there; the
// temporary name then goes.
bool put_beside(OutputTree::State& s, const std::string& name) {
    if (linkat(s.dir_fd, s.temp.c_str(), s.dir_fd, name.c_str(), 0) != 0) return false;
    unlinkat(s.dir_fd, s.temp.c_str(), 0);
    return true;
}

void remove_at(int dir_fd, const std::string& name) { unlinkat(dir_fd, name.c_str(), 0); }

// A new link under a temporary name, renamed over what stands there.
OutputFailure make_link_at(OutputTree::State& s, const std::string& text, const HostStamp& stamp) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string temp = next_temp_name(s);
        if (symlinkat(text.c_str(), s.dir_fd, temp.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return host_refused(s);
        }
        if (renameat(s.dir_fd, temp.c_str(), s.dir_fd, s.name.c_str()) != 0) {
            s.error = errno;
            unlinkat(s.dir_fd, temp.c_str(), 0);
            return OutputFailure::host_refused;
        }
        if (s.name_is_new) note_made(s, s.name);
        if (stamp.has_time) set_times(s.dir_fd, s.name.c_str(), stamp, AT_SYMLINK_NOFOLLOW);
        return OutputFailure::none;
    }
    return host_refused(s);
}

}  // namespace dos::detail::output_host
