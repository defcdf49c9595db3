// The staging helpers of dos/Staging.h on POSIX: a thread's own working
// directory through unshare(CLONE_FS) (Linux), hard links with a copy
// where they cannot be made, utimensat for the times.
//
// Relies on the POSIX file calls. The trees staged are the caller's own;
// nothing here follows a link it meets (lstat, O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "dos/Staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "dos/HostFiles.h"

namespace dos {

namespace {

// One write may take fewer bytes than asked, so the loop advances by what was taken. An
// interrupted call is tried again; a result of zero counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

bool set_times(const std::string& path, const struct stat& st, int flags) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, flags) == 0;
}

// Fails when something already stands at to, since O_EXCL refuses an existing name.
bool copy_file(const std::string& from, const std::string& to, const struct stat& st) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    // Owner-only while the bytes arrive; the source's own mode is set once the copy is done.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(in, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!write_all(out, buffer.data(), std::size_t(r))) {
            ok = false;
            break;
        }
    }
    // The call stands left of && ok so that it runs even after a failed copy, and an earlier
    // failure still decides the result. The times come last, by path, because writing would move
    // the modification time.
    ok = ::fchmod(out, st.st_mode & 07777) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok && set_times(to, st, 0);
}

}  // namespace

// The unshare must come before the chdir: until then the working directory is shared with the
// process's other threads, and all of them would move. The old directory is held open as a
// descriptor for the way back.
ThreadDirectory::ThreadDirectory(const std::string& host_dir) {
    if (::unshare(CLONE_FS) != 0) return;
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok_ = saved_ >= 0 && ::chdir(host_dir.c_str()) == 0;
}

// Must run on the thread that constructed the object, as fchdir acts on the calling thread's
// directory.
ThreadDirectory::~ThreadDirectory() {
    if (saved_ >= 0) {
        if (ok_ && ::fchdir(saved_) != 0) {
            // The thread's own directory stays where it was; the
            // process's is untouched either way.
        }
        ::close(saved_);
    }
}

// Tries up to 64 names and sets host_path only on success. Only a name already taken leads to
// another try; other errors end the search at once.
bool make_staging_directory(const std::string& host_parent, const char* prefix, std::string& host_path) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char random[5];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
        std::string path = host_parent;
        if (!path.empty() && path.back() != '/') path += '/';
        path += prefix;
        // sizeof counts the terminating NUL, so the divisor is 36: a random byte of 40 gives index
        // 4, 'E'.
        for (unsigned char r : random) path += ALPHABET[r % (sizeof ALPHABET - 1)];
        if (::mkdir(path.c_str(), 0700) == 0) {
            host_path = path;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool make_host_parents(const std::string& host_path) {
    // The search starts at 1 so that a leading slash yields no empty name: "/a/b/c" makes "/a",
    // then "/a/b", and leaves "c" to the caller.
    for (std::size_t at = host_path.find('/', 1); at != std::string::npos; at = host_path.find('/', at + 1)) {
        const std::string dir = host_path.substr(0, at);
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool write_staged_file(const std::string& host_path, const void* data, std::size_t n, std::int64_t seconds) {
    if (!make_host_parents(host_path)) return false;
    const int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, static_cast<const char*>(data), n);
    ok = ::close(fd) == 0 && ok;
    // Set after the close, so that no later write replaces the time.
    if (ok && seconds >= 0) {
        const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        ok = ::utimensat(AT_FDCWD, host_path.c_str(), times, 0) == 0;
    }
    return ok;
}

namespace {

// leave_out: the file not to stage (null for none).
bool stage_tree(const std::string& from, const std::string& to, bool recursive, const struct stat* leave_out) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return false;
    // Compared by device and inode rather than by path, so another hard link to the same file is
    // recognised too. Directories are never left out.
    if (leave_out && !S_ISDIR(st.st_mode) && st.st_dev == leave_out->st_dev && st.st_ino == leave_out->st_ino)
        return true;
    if (!make_host_parents(to)) return false;
    // A hard link shares the original's inode, so mode and times need no setting here, and writing
    // through the staged name would change the original.
    if (S_ISREG(st.st_mode)) return ::link(from.c_str(), to.c_str()) == 0 || copy_file(from, to, st);
    if (S_ISLNK(st.st_mode)) {
        std::string text;
        return host_link_text(from, text) && ::symlink(text.c_str(), to.c_str()) == 0 &&
               set_times(to, st, AT_SYMLINK_NOFOLLOW);
    }
    if (!S_ISDIR(st.st_mode)) return true;  // left out, as adding leaves it out
    // Writable by the owner until the children are in, even when the source directory is
    // read-only.
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    std::vector<std::string> names;
    if (!host_directory_names(from, names)) return false;
    for (const std::string& name : names) {
        struct stat child;
        const std::string source = from + "/" + name;
        // An entry that vanished since the names were read is skipped rather than failing the
        // whole tree.
        if (::lstat(source.c_str(), &child) != 0) continue;
        if (S_ISDIR(child.st_mode) && !recursive) continue;
        if (!stage_tree(source, to + "/" + name, true, leave_out)) return false;
    }
    // Last, because adding children changes the directory's modification time and the real mode
    // may forbid adding them.
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0 && set_times(to, st, 0);
}

}  // namespace

bool stage_host_tree(const std::string& from, const std::string& to, bool recursive, const std::string& leave_out) {
    struct stat left;
    // A leave_out path that cannot be examined leaves nothing out.
    const bool leaving = !leave_out.empty() && ::lstat(leave_out.c_str(), &left) == 0;
    return stage_tree(from, to, recursive, leaving ? &left : nullptr);
}

bool remove_host_tree(const std::string& host_path) {
    struct stat st;
    // A path that is already gone counts as removed.
    if (::lstat(host_path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(host_path.c_str(), 0700);  // a staged directory may have come without write permission
        std::vector<std::string> names;
        host_directory_names(host_path, names);
        // Results of the children are not checked here: whatever remains makes the rmdir below
        // fail.
        for (const std::string& name : names) remove_host_tree(host_path + "/" + name);
        return ::rmdir(host_path.c_str()) == 0;
    }
    return ::unlink(host_path.c_str()) == 0;
}

std::string temporary_host_directory() {
    const char* dir = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over.
    return dir && *dir == '/' ? dir : "/tmp";
}

// Returns the path unchanged when the current directory cannot be read. Components such as ".."
// are kept as they are.
std::string absolute_host_path(const std::string& host_path) {
    if (!host_path.empty() && host_path[0] == '/') return host_path;
    std::string cwd;
    if (!host_current_directory(cwd)) return host_path;
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + host_path;
}

}  // namespace dos
