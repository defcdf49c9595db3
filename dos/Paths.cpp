// DOS path resolution, the part the same on every system: a DOS path
// turned into a host path by its text alone (each component in its host
// form), and the choice of a host name for a DOS name among a directory's
// names. Looking paths up is the system's (PathsHost.cpp, and its
// Windows twin in win32/).
//
// Relies on PathsHost.h and the name forms of HostNames.h. The paths come
// from callers and from archives (untrusted); they are split at '\\' and
// '/', and each component is only converted and compared.
#include <string>

#include "dos/HostNames.h"
#include "dos/PathsHost.h"

namespace dos::detail {

bool is_dot_name(const std::string& c) {
    return c[0] == '.' && (c.size() == 1 || (c.size() == 2 && c[1] == '.'));
}

std::string case_match_key(const std::string& dos_name) {
    std::string key(dos_name);
    for (char& c : key) c = static_cast<char>(upper_dos_char(static_cast<std::uint8_t>(c)));
    return key;
}

void offer_case_match(const std::string& key, const char* host_name, std::string& best, std::string& shown) {
    if (dos_form_of_host_name(host_name, shown) && shown == key && (best.empty() || best.compare(host_name) > 0))
        best = host_name;
}

bool literal_host_path(const char* dos_path, std::string& host) {
    if (!dos_path || !*dos_path) return false;
    const char* p = paths_host::start(dos_path, host);
    if (!p) return false;
    std::string name;
    const bool converted = for_each_component(p, [&](const std::string& c) {
        if (is_dot_name(c)) name = c;
        else if (!host_form_of_dos_name(c.c_str(), name)) return false;
        paths_host::join(host, name);
        return true;
    });
    if (!converted) return false;
    if (host.empty()) host.push_back('.');
    return true;
}

}  // namespace dos::detail
