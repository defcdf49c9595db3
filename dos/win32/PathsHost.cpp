// DOS path resolution on Windows (see HostNames.h and PathsHost.h): the
// file system already finds names without regard to case, so a DOS path
// becomes a host path by its text alone: a drive letter kept as the drive
// it names, every separator a '\\'. Looking names up in a directory by
// their DOS form (whose upper case takes accents off, unlike the file
// system's) reads the directory.
//
// Relies on FindFirstFileW and GetFinalPathNameByHandleW. The paths come
// from callers and from archives (untrusted); each component is only
// converted and compared.
#include <string>

#include "dos/HostNames.h"
#include "dos/PathsHost.h"
#include "dos/win32/Win32.h"

namespace dos {

// The file system finds names without regard to case itself, so no
// lookup reads a directory and a scope has nothing to keep.
struct NameListingScope::Listings {};

NameListingScope::NameListingScope() = default;
NameListingScope::~NameListingScope() = default;
void NameListingScope::watch(const std::string&) {}

}  // namespace dos

namespace dos::detail {

namespace paths_host {

const char* start(const char* p, std::string& host) {
    host.clear();
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        host.assign(p, 2);
        p += 2;
    }
    if (is_separator(*p)) host += '\\';
    return p;
}

void join(std::string& host, const std::string& name) {
    if (!host.empty() && host.back() != '\\' && host.back() != ':') host += '\\';
    host += name;
}

}  // namespace paths_host

bool host_path(const char* dos_path, std::string& host) { return literal_host_path(dos_path, host); }

bool host_path_of_new_name(const char* dos_path, std::string& host) { return literal_host_path(dos_path, host); }

std::string case_match_at(int dir_fd, const std::string& dos_name) {
    const std::string key = case_match_key(dos_name);
    std::string shown, best;
    const HANDLE dir = win32::handle_of(dir_fd);
    wchar_t buffer[32768];
    const DWORD n = GetFinalPathNameByHandleW(dir, buffer, 32768, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= 32768) return best;
    std::wstring pattern(buffer, n);
    pattern += L"\\*";
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return best;
    do offer_case_match(key, win32::utf8_of(found.cFileName, wcslen(found.cFileName)).c_str(), best, shown);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return best;
}

std::string parent_of(const std::string& host) {
    const std::size_t slash = host.find_last_of("\\/");
    if (slash == std::string::npos) {
        if (host.size() >= 2 && host[1] == ':') return host.substr(0, 2) + ".";
        return ".";
    }
    if (slash == 0 || (slash == 2 && host[1] == ':')) return host.substr(0, slash + 1);
    return host.substr(0, slash);
}

const char* host_base_name(const std::string& host) {
    std::size_t slash = host.find_last_of("\\/:");
    return host.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace dos::detail
