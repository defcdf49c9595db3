// Reading a directory for a search on POSIX hosts (see SearchHost.h).
//
// Relies on directory reading, fstatat and the attribute rules of
// Attributes.cpp. Host names are handed on as they are read; a link is
// looked at without following it before anything else is asked of it.
#include "dos/SearchHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "dos/HostNames.h"

namespace dos::detail::search_host {

namespace {

// The plain file or directory at name, a link to a file as that file:
// false when it is none of those (a link to a directory is never
// descended through, a dangling link is nothing).
bool searchable(int dir_fd, const char* name, struct stat& st) {
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode) && (fstatat(dir_fd, name, &st, 0) != 0 || S_ISDIR(st.st_mode))) return false;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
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
        struct stat st;
        // DOS shows "." and ".." in subdirectories only, as plain directories.
        if (dot ? root || fstatat(dirfd(d), e->d_name, &st, 0) != 0 : !searchable(dirfd(d), e->d_name, st))
            continue;
        FindResult* r = sink.begin(e->d_name, dot, S_ISDIR(st.st_mode));
        if (!r) continue;
        r->attributes = dot ? ATTR_DIRECTORY : host_attributes((host == "/" ? "/" : host + "/") + e->d_name, st);
        r->when = dos_time_from_host(st.st_mtim.tv_sec);
        r->size = r->attributes & ATTR_DIRECTORY
                      ? 0
                      : static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
        sink.end();
    }
    closedir(d);
    return true;
}

}  // namespace dos::detail::search_host
