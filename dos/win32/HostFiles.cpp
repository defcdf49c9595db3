// Exact host paths on Windows (see HostFiles.h): what stands at a path
// without following a final link or other reparse point, a directory's
// names, and the substitute DOS name of a host name. Windows links are
// not read back as link text: a run that keeps host attributes archives
// what such a name leads to as nothing (see host_link_text).
//
// Relies on GetFileAttributesExW, FindFirstFileW and CreateFileW. The
// paths come from the user's tree being archived; the names read from
// directories are untrusted and only compared, copied and converted.
#include "dos/HostFiles.h"

#include <io.h>

#include <algorithm>
#include <cstring>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {

bool host_stat(const std::string& host_path, HostStat& out) {
    out = HostStat{};
    win32::PathInfo info;
    if (host_path.empty() || !win32::path_info(host_path, info)) return false;
    out.kind = info.reparse()                               ? HostFileKind::symlink
               : info.directory()                           ? HostFileKind::directory
               : (info.attributes & FILE_ATTRIBUTE_DEVICE) ? HostFileKind::other
                                                            : HostFileKind::regular;
    out.mode = static_cast<std::uint16_t>(info.directory() ? 0755
                                          : (info.attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
    ULARGE_INTEGER ticks;
    ticks.LowPart = info.modified.dwLowDateTime;
    ticks.HighPart = info.modified.dwHighDateTime;
    out.seconds = win32::unix_seconds(info.modified);
    out.nanoseconds = static_cast<std::uint32_t>((ticks.QuadPart % 10000000ULL) * 100);
    out.size = info.size;
    out.when = win32::dos_stamp(info.modified);
    out.attributes = out.kind == HostFileKind::symlink ? ATTR_ARCHIVE : win32::dos_attributes(info.attributes);
    return true;
}

bool host_link_text(const std::string&, std::string&) {
    // Windows links are reparse points whose target is no portable text.
    return false;
}

bool host_directory_names(const std::string& host_dir, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAW found;
    const std::wstring pattern = win32::api_path(host_dir.empty() ? "." : host_dir) + L"\\*";
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
            names.push_back(win32::utf8_of(found.cFileName, std::wcslen(found.cFileName)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return true;
}

bool host_path_of(const char* dos_path, std::string& host) { return detail::host_path(dos_path, host); }

std::string dos_name_with_substitutes(const char* host_name) {
    std::string name;
    // Character by character: each one without a form comes as '?', as
    // '?' itself does, and neither can stand in a DOS name.
    const std::string source = argument_to_cp437(host_name);
    for (const char c : source) {
        const auto byte = static_cast<std::uint8_t>(c);
        const bool unusable = byte < 0x20 || byte == 0x7F || c == '?' || c == '*' || c == '\\';
        name += unusable ? '_' : static_cast<char>(detail::upper_dos_char(byte));
    }
    return name;
}

bool remove_host_file(const std::string& host_path) {
    win32::PathInfo info;
    if (!win32::path_info(host_path, info) || (info.directory() && !info.reparse())) return false;
    if (info.attributes & FILE_ATTRIBUTE_READONLY) return false;
    const std::wstring path = win32::api_path(host_path);
    return info.directory() ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
}

bool running_as_root() { return false; }

// Windows files have no creation mask: files are made readable by all and
// writable by their owner, as a mask of 022 gives.
std::uint16_t creation_mask() { return 022; }

bool File::open_exact(const std::string& host_path) {
    close();
    error_ = false;
    const HANDLE h = CreateFileW(win32::api_path(host_path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!win32::is_disk_file(h) || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        return false;
    }
    const int fd = win32::descriptor_of(h);
    if (fd < 0) return false;
    adopt(fd, host_path);
    return true;
}

}  // namespace dos
