// DOS path resolution on Windows: the file system already finds names
// without regard to case, so a DOS path becomes a host path by its text
// alone: a drive letter kept as the drive it names, every separator a
// '\\', each component in its host form (code page 437 made UTF-8).
// Looking names up in a directory by their DOS form (whose upper case
// takes accents off, unlike the file system's) reads the directory.
//
// Relies on FindFirstFileW and GetFinalPathNameByHandleW. The paths come
// from callers and from archives (untrusted); they are split at '\\' and
// '/', and each component is only converted and compared.
#include <string>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos::detail {
namespace {

bool is_dot_name(const std::string& c) {
    return c[0] == '.' && (c.size() == 1 || (c.size() == 2 && c[1] == '.'));
}

// The host path of a DOS path, component by component.
bool convert(const char* dos_path, std::string& host) {
    host.clear();
    if (!dos_path || !*dos_path) return false;
    const char* p = dos_path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        host.assign(p, 2);
        p += 2;
    }
    if (is_separator(*p)) host += '\\';
    std::string component, name;
    while (*p) {
        while (is_separator(*p)) ++p;
        const char* end = p;
        while (*end && !is_separator(*end)) ++end;
        if (end == p) break;
        component.assign(p, end);
        p = end;
        if (is_dot_name(component)) name = component;
        else if (!host_form_of_dos_name(component.c_str(), name)) return false;
        if (!host.empty() && host.back() != '\\' && host.back() != ':') host += '\\';
        host += name;
    }
    if (host.empty()) host = ".";
    return true;
}

}  // namespace

bool literal_host_path(const char* dos_path, std::string& host) { return convert(dos_path, host); }

bool host_path(const char* dos_path, std::string& host) { return convert(dos_path, host); }

std::string case_match_at(int dir_fd, const std::string& dos_name) {
    std::string wanted(dos_name), shown, best;
    for (char& c : wanted) c = static_cast<char>(upper_dos_char(static_cast<std::uint8_t>(c)));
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
    do {
        const std::string name = win32::utf8_of(found.cFileName, wcslen(found.cFileName));
        if (dos_form_of_host_name(name.c_str(), shown) && shown == wanted && (best.empty() || best.compare(name) > 0))
            best = name;
    } while (FindNextFileW(search, &found));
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
