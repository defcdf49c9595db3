// DOS path resolution on POSIX hosts (see HostNames.h and PathsHost.h):
// one root, '/' between components, the drive C: alone, and each
// component that does not exist as given looked up without regard to case.
//
// Relies on lstat and directory reading. The paths come from callers and
// from archives (untrusted); each component is only compared with the
// names a directory holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/HostNames.h"
#include "dos/PathsHost.h"

namespace dos::detail {

namespace paths_host {

const char* start(const char* p, std::string& host) {
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        if (p[0] != 'C' && p[0] != 'c') return nullptr;  // the one drive is C:
        p += 2;
    }
    host.clear();
    if (is_separator(*p)) host.push_back('/');
    return p;
}

void join(std::string& host, const std::string& name) {
    if (!host.empty() && host.back() != '/') host += '/';
    host += name;
}

}  // namespace paths_host

namespace {

// The case match among the entries of the open directory listing d
// (closed here).
std::string smallest_case_match_in(DIR* d, const std::string& dos_name) {
    const std::string key = case_match_key(dos_name);
    std::string shown, best;
    if (!d) return best;
    while (const dirent* e = readdir(d)) offer_case_match(key, e->d_name, best, shown);
    closedir(d);
    return best;
}

// Appends one DOS component to host (the directory resolved so far, empty
// for the current directory): an exact match, else the smallest
// case-insensitive match, else the component as given. look is cleared
// once a component matched nothing, since nothing below it can exist.
bool append_component(std::string& host, const std::string& dos_name, bool& look) {
    std::string name;
    if (is_dot_name(dos_name)) {
        paths_host::join(host, dos_name);
        return true;
    }
    if (!host_form_of_dos_name(dos_name.c_str(), name)) return false;
    const std::size_t dir_length = host.size();
    paths_host::join(host, name);
    struct stat st;
    if (!look || lstat(host.c_str(), &st) == 0) return true;
    host.resize(dir_length);
    std::string match = smallest_case_match_in(opendir(dir_length ? host.c_str() : "."), dos_name);
    if (match.empty()) look = false;
    paths_host::join(host, match.empty() ? name : match);
    return true;
}

}  // namespace

std::string case_match_at(int dir_fd, const std::string& dos_name) {
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
    return smallest_case_match_in(d, dos_name);
}

// When the whole path exists exactly as given, every directory on the way
// exists exactly as given too, so the walk would take the exact match at
// each step: one lookup of the literal path then settles it. Only a path
// that does not exist as given (a case-insensitive match, or a name still
// to be created) is resolved a component at a time.
bool host_path(const char* dos_path, std::string& host) {
    if (!literal_host_path(dos_path, host)) return false;
    struct stat st;
    if (host == "/" || host == "." || lstat(host.c_str(), &st) == 0) return true;
    const char* p = paths_host::start(dos_path, host);
    bool look = true;
    if (!for_each_component(p, [&](const std::string& c) { return append_component(host, c, look); })) return false;
    if (host.empty()) host.push_back('.');
    return true;
}

std::string parent_of(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

const char* host_base_name(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    return host.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace dos::detail
