// DOS path resolution: separators, the drive prefix and case-insensitive
// lookup of each component on the host file system.
//
// Relies on lstat and directory reading. The paths come from callers and
// from archives (untrusted); they are split at '\\' and '/', and each
// component is only compared with the names a directory holds.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>

#include "dos/HostNames.h"

namespace dos::detail {
namespace {

// The smallest host name in byte order, among the entries of the open
// directory listing d (closed here), whose DOS form equals the upper-cased
// DOS component; empty when none does. Byte order makes the choice
// independent of directory order.
std::string smallest_case_match_in(DIR* d, const std::string& dos_name) {
    std::string wanted(dos_name), shown, best;
    for (char& c : wanted) c = static_cast<char>(upper_dos_char(static_cast<std::uint8_t>(c)));
    if (!d) return best;
    while (const dirent* e = readdir(d)) {
        if (dos_form_of_host_name(e->d_name, shown) && shown == wanted &&
            (best.empty() || best.compare(e->d_name) > 0))
            best = e->d_name;
    }
    closedir(d);
    return best;
}

std::string smallest_case_match(const char* dir, const std::string& dos_name) {
    return smallest_case_match_in(opendir(dir), dos_name);
}

void join(std::string& host, const std::string& name) {
    if (!host.empty() && host.back() != '/') host += '/';
    host += name;
}

bool is_dot_name(const std::string& c) {
    return c[0] == '.' && (c.size() == 1 || (c.size() == 2 && c[1] == '.'));
}

// Appends one DOS component to host (the directory resolved so far, empty
// for the current directory): an exact match, else the smallest
// case-insensitive match, else the component as given. look is cleared
// once a component matched nothing, since nothing below it can exist.
bool append_component(std::string& host, const std::string& dos_name, bool& look) {
    std::string name;
    if (is_dot_name(dos_name)) {
        join(host, dos_name);
        return true;
    }
    if (!host_form_of_dos_name(dos_name.c_str(), name)) return false;
    const std::size_t dir_length = host.size();
    join(host, name);
    struct stat st;
    if (!look || lstat(host.c_str(), &st) == 0) return true;
    host.resize(dir_length);
    std::string match = smallest_case_match(dir_length ? host.c_str() : ".", dos_name);
    if (match.empty()) look = false;
    join(host, match.empty() ? name : match);
    return true;
}

// Calls take(component) for every component of the path after the drive
// prefix; false as soon as take refuses one.
template <typename Take>
bool for_each_component(const char* p, Take take) {
    std::string component;
    while (*p) {
        while (is_separator(*p)) ++p;
        const char* end = p;
        while (*end && !is_separator(*end)) ++end;
        if (end == p) break;
        component.assign(p, end);
        p = end;
        if (!take(component)) return false;
    }
    return true;
}

// The components of p in their host form, unresolved, appended to host.
bool append_literal_components(const char* p, std::string& host) {
    std::string name;
    return for_each_component(p, [&](const std::string& c) {
        if (is_dot_name(c)) name = c;
        else if (!host_form_of_dos_name(c.c_str(), name)) return false;
        join(host, name);
        return true;
    });
}

// The path resolved one component at a time (see append_component).
bool resolved_host_path(const char* p, std::string& host) {
    bool look = true;
    return for_each_component(p, [&](const std::string& c) { return append_component(host, c, look); });
}

// The path after the drive prefix; null for a drive other than C:.
const char* after_drive(const char* p) {
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':')
        return p[0] == 'C' || p[0] == 'c' ? p + 2 : nullptr;  // the one drive is C:
    return p;
}

// Starts host at the root for an absolute p, empty (the current
// directory) otherwise.
void start_path(const char* p, std::string& host) {
    host.clear();
    if (is_separator(*p)) host.push_back('/');
}

}  // namespace

std::string case_match_at(int dir_fd, const std::string& dos_name) {
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
    return smallest_case_match_in(d, dos_name);
}

bool literal_host_path(const char* dos_path, std::string& host) {
    if (!dos_path || !*dos_path) return false;
    const char* p = after_drive(dos_path);
    if (!p) return false;
    start_path(p, host);
    if (!append_literal_components(p, host)) return false;
    if (host.empty()) host.push_back('.');
    return true;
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
    const char* p = after_drive(dos_path);
    start_path(p, host);
    if (!resolved_host_path(p, host)) return false;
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
