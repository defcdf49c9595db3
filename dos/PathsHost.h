// Internal to dos/: the parts of DOS path resolution (HostNames.h) that
// are the system's. Paths.cpp turns a DOS path into a host path component
// by component and finds a DOS name among a directory's names; how a
// host path starts (drive, root) and is joined, and how a path is looked
// up, are declared here and defined once a system (PathsHost.cpp, and its
// Windows twin in win32/).
//
// The paths come from callers and from archives (untrusted); they are
// split at '\\' and '/', and each component is only converted and
// compared.
#pragma once
#include <string>

#include "dos/Dos.h"

namespace dos::detail {

namespace paths_host {
// Starts host for the DOS path: its drive and root as the system writes
// them (empty for the current directory). Returns where the components
// begin, null when the path names a drive the system cannot reach.
const char* start(const char* dos_path, std::string& host);
// Appends a host name component to host with the system's separator.
void join(std::string& host, const std::string& name);
}  // namespace paths_host

// "." or "..".
bool is_dot_name(const std::string& component);

// Calls take(component) for every component of the path p (after its
// drive); false as soon as take refuses one.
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

// The host name for a DOS name among a directory's names: the smallest in
// byte order whose DOS form equals the upper-cased DOS name (byte order
// makes the choice independent of directory order). case_match_key gives
// that upper case; offer_case_match keeps host_name in best (empty while
// none matched) when it is the better match (shown: room for its form).
std::string case_match_key(const std::string& dos_name);
void offer_case_match(const std::string& key, const char* host_name, std::string& best, std::string& shown);

}  // namespace dos::detail
