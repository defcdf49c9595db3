// Reading a directory for a search on POSIX hosts (see SearchHost.h).
//
// Relies on directory reading, fstatat and the attribute rules of
// Attributes.cpp. Host names are handed on as they are read; a link is
// looked at without following it before anything else is asked of it.
#include "dos/SearchHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/HostNames.h"

namespace dos::detail::search_host {

namespace {

// What a directory entry is to a search.
enum class Entry { taken, gone, left_out };

// The plain file or directory at name, a link to a file as that file:
// taken. A link to a directory is never descended through, and a dangling
// link is nothing: those and FIFOs, sockets and devices are left out, of
// the kind in kind. Gone: it went away while it was looked at.
Entry classify(int dir_fd, const char* name, struct stat& st, UnstoredKind& kind, bool& directory_link) {
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::gone;
    directory_link = false;
    if (S_ISLNK(st.st_mode)) {
        kind = UnstoredKind::link;
        if (fstatat(dir_fd, name, &st, 0) != 0) return Entry::left_out;  // leads nowhere
        directory_link = S_ISDIR(st.st_mode);
        return S_ISREG(st.st_mode) ? Entry::taken : Entry::left_out;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return Entry::taken;
    kind = S_ISFIFO(st.st_mode) ? UnstoredKind::fifo : S_ISSOCK(st.st_mode) ? UnstoredKind::socket : UnstoredKind::device;
    return Entry::left_out;
}

}  // namespace

namespace {

// Hands one entry other than "." and ".." to the sink; false when it went
// away while it was looked at.
bool deliver(int dir_fd, const std::string& host, const char* name, EntrySink& sink) {
    struct stat st;
    UnstoredKind kind = UnstoredKind::link;
    bool directory_link = false;
    const Entry entry = classify(dir_fd, name, st, kind, directory_link);
    if (entry == Entry::gone) return false;
    if (entry == Entry::left_out) {
        sink.left_out(name, kind, directory_link);
        return true;
    }
    FindResult* r = sink.begin(name, false, S_ISDIR(st.st_mode));
    if (!r) return true;
    r->attributes = host_attributes((host == "/" ? "/" : host + "/") + name, st);
    r->when = dos_time_from_host(st.st_mtim.tv_sec);
    r->size = r->attributes & ATTR_DIRECTORY
                  ? 0
                  : static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
    sink.end();
    return true;
}

}  // namespace

bool read_directory(const std::string& host, EntrySink& sink) {
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    struct stat self, top;
    const bool root = stat(host.c_str(), &self) == 0 && stat("/", &top) == 0 && self.st_dev == top.st_dev &&
                      self.st_ino == top.st_ino;
    while (const dirent* e = readdir(d)) {
        const bool dot = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
        if (!dot) {
            deliver(dirfd(d), host, e->d_name, sink);
            continue;
        }
        // DOS shows "." and ".." in subdirectories only, as plain directories.
        struct stat st;
        if (root || fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
        FindResult* r = sink.begin(e->d_name, true, true);
        if (!r) continue;
        r->attributes = ATTR_DIRECTORY;
        r->when = dos_time_from_host(st.st_mtim.tv_sec);
        r->size = 0;
        sink.end();
    }
    closedir(d);
    return true;
}

bool read_entry(const std::string& host, const std::string& name, EntrySink& sink) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    const int dir_fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const bool found = deliver(dir_fd, host, name.c_str(), sink);
    close(dir_fd);
    return found;
}

}  // namespace dos::detail::search_host
