// DOS attributes and file dates by name on Windows: the DOS attributes are
// the file's own read-only, hidden, system, archive and directory bits;
// the date is the modification time in local time. By exact host path
// too, a final link or other reparse point not followed.
//
// Relies on GetFileAttributesExW, SetFileAttributesW, CreateFileW and
// SetFileInformationByHandle. Names come from callers and archives
// (untrusted) and all go through host_path.
#include "dos/HostFiles.h"
#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace win32 {

// Works on an open handle, so no path is looked up again; attributes is written only on success.
bool handle_attributes(HANDLE h, std::uint8_t& attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    attributes = dos_attributes(info.dwFileAttributes);
    return true;
}

// The flags the file has now are read first, because windows_attributes takes them along with the
// DOS byte; if they cannot be read, nothing is set.
bool set_handle_attributes(HANDLE h, std::uint8_t attributes) {
    // The times stay zero, which Windows takes as "leave unchanged", so only the attributes are
    // altered.
    FILE_BASIC_INFO basic = {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    basic.FileAttributes = windows_attributes(attributes, info.dwFileAttributes);
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The null arguments leave the creation and access times as they are. The handle needs
// FILE_WRITE_ATTRIBUTES access.
bool set_handle_time(HANDLE h, const FILETIME& modified) {
    return SetFileTime(h, nullptr, nullptr, &modified) != 0;
}

// Describes the name itself: a final link gives its own attributes, time and size, not those of
// its target.
bool path_info(const std::string& host, PathInfo& info) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(api_path(host).c_str(), GetFileExInfoStandard, &data)) return false;
    info.attributes = data.dwFileAttributes;
    info.modified = data.ftLastWriteTime;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    info.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// Like path_info, but a reparse point is opened and its target described. When the open fails, as
// for a dangling link, info already holds the link's own data, so callers must ignore it on false.
bool followed_info(const std::string& host, PathInfo& info) {
    if (!path_info(host, info)) return false;
    if (!info.reparse()) return true;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through to the target;
    // FILE_FLAG_BACKUP_SEMANTICS is needed for a directory.
    const HANDLE h = CreateFileW(api_path(host).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION by;
    const bool ok = GetFileInformationByHandle(h, &by) != 0;
    // Closed before ok is tested, so the failing path releases the handle too.
    CloseHandle(h);
    if (!ok) return false;
    info.attributes = by.dwFileAttributes;
    info.modified = by.ftLastWriteTime;
    info.size = (std::uint64_t(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
    return true;
}

// False for a pipe or a character device such as the console.
bool is_disk_file(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

}  // namespace win32

bool get_attributes(const char* dos_path, std::uint8_t& attributes) {
    std::string host;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::followed_info(host, info)) return false;
    attributes = win32::dos_attributes(info.attributes);
    return true;
}

bool set_attributes(const char* dos_path, std::uint8_t attributes) {
    std::string host;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::followed_info(host, info)) return false;
    return SetFileAttributesW(win32::api_path(host).c_str(), win32::windows_attributes(attributes, info.attributes)) != 0;
}

// A reparse point is reported as ATTR_ARCHIVE alone, the one value set_host_attributes accepts for
// it, so writing back what was read succeeds.
bool get_host_attributes(const std::string& host_path, std::uint8_t& attributes) {
    win32::PathInfo info;
    if (!win32::path_info(host_path, info)) return false;
    attributes = info.reparse() ? ATTR_ARCHIVE : win32::dos_attributes(info.attributes);
    return true;
}

bool set_host_attributes(const std::string& host_path, std::uint8_t attributes) {
    win32::PathInfo info;
    if (!win32::path_info(host_path, info)) return false;
    // ATTR_ARCHIVE succeeds with nothing written; any other value, even ATTR_ARCHIVE with one more
    // bit, fails.
    if (info.reparse()) return attributes == ATTR_ARCHIVE;  // nothing set through a link
    return SetFileAttributesW(win32::api_path(host_path).c_str(),
                              win32::windows_attributes(attributes, info.attributes)) != 0;
}

// Reads the target's time through a link, the same file set_file_time changes.
bool get_file_time(const char* dos_path, DosDateTime& when) {
    std::string host;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::followed_info(host, info)) return false;
    when = win32::dos_stamp(info.modified);
    return true;
}

bool set_file_time(const char* dos_path, DosDateTime when) {
    std::string host;
    FILETIME t;
    // The date is converted before the file is opened, so one that cannot be converted leaves the
    // file untouched.
    if (!detail::host_path(dos_path, host) || !win32::file_time_of(when, t)) return false;
    const HANDLE h = CreateFileW(win32::api_path(host).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = win32::set_handle_time(h, t);
    CloseHandle(h);
    return ok;
}

}  // namespace dos
