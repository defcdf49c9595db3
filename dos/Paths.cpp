// DOS path resolution: separators, the drive prefix and case-insensitive
// lookup of each component on the host file system.
//
// Relies on lstat and directory reading. The paths come from callers and
// from archives (untrusted); they are split at '\\' and '/', and each
// component is only compared with the names a directory holds.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "dos/HostNames.h"

namespace dos::detail {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_dot_name(const std::string& c) { return c == "." || c == ".."; }

std::string upper_dos_text(const std::string& s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(upper_dos_char(static_cast<std::uint8_t>(c)));
    return u;
}

// The host name in directory dir that the DOS component names, or empty
// when none does. An exact match wins; otherwise the smallest matching
// name in byte order, so the choice does not depend on directory order.
std::string find_in_directory(const std::string& dir, const std::string& dos_name,
                              const std::string& host_name) {
    struct stat st;
    std::string exact = (dir == "/" ? "/" : dir + "/") + host_name;
    if (lstat(exact.c_str(), &st) == 0) return host_name;
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    const std::string wanted = upper_dos_text(dos_name);
    std::string best, shown;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!dos_form_of_host_name(e->d_name, shown) || shown != wanted) continue;
        if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
    }
    closedir(d);
    return best;
}

}  // namespace

bool host_path(const char* dos_path, std::string& host) {
    if (!dos_path || !*dos_path) return false;
    const char* p = dos_path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        if (p[0] != 'C' && p[0] != 'c') return false;  // the one drive is C:
        p += 2;
    }
    host.clear();
    if (is_separator(*p)) host.push_back('/');
    bool found_so_far = true;  // once a component is missing, nothing below it exists
    while (*p) {
        while (is_separator(*p)) ++p;
        const char* end = p;
        while (*end && !is_separator(*end)) ++end;
        if (end == p) break;
        std::string component(p, end), name;
        p = end;
        if (!is_dot_name(component)) {
            if (!host_form_of_dos_name(component.c_str(), name)) return false;
            if (found_so_far) {
                std::string match = find_in_directory(host.empty() ? "." : host, component, name);
                if (match.empty()) found_so_far = false;
                else name = match;
            }
        } else {
            name = component;
        }
        if (!host.empty() && host.back() != '/') host += '/';
        host += name;
    }
    if (host.empty()) host.push_back('.');
    return true;
}

std::string parent_of(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

const char* final_component(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    return host.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace dos::detail
