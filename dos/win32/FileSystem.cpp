// Operations on names on Windows: remove, the target of a link, whether a
// directory takes new files, rename, the permissions of a replacement,
// make a directory, existence and kind, whether two paths share a volume,
// the current directory and the volume label.
//
// Relies on DeleteFileW, MoveFileExW, CreateDirectoryW, GetFinalPathNameByHandleW,
// GetCurrentDirectoryW and GetVolumeInformationW. Names come from callers
// and archives (untrusted) and all go through host_path.
#include <cstring>
#include <string>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Volume and file index of what host leads to (links followed).
bool identity_of(const std::string& host, FileIdentity& id) {
    const HANDLE h = CreateFileW(win32::api_path(host).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ok;
}

// The final path a handle's file has, without the "\\?\" prefix.
bool final_path(HANDLE h, std::string& path) {
    wchar_t buffer[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= 32768) return false;
    std::wstring p(buffer, n);
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) p = L"\\\\" + p.substr(8);
    else if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
    path = win32::utf8_of(p);
    return true;
}

}  // namespace

bool remove_file(const char* dos_path) {
    std::string host;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::path_info(host, info)) return false;
    if (info.directory() && !info.reparse()) return false;
    // A read-only file cannot be deleted, as on DOS.
    if (info.attributes & FILE_ATTRIBUTE_READONLY) return false;
    const std::wstring path = win32::api_path(host);
    return info.directory() ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
}

std::string link_target(const char* dos_path) {
    std::string host, real, dos;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::path_info(host, info) || !info.reparse()) return dos_path;
    const HANDLE h = CreateFileW(win32::api_path(host).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return dos_path;
    const bool found = final_path(h, real);
    CloseHandle(h);
    return found && utf8_to_cp437(real.c_str(), dos) ? dos : std::string(dos_path);
}

bool directory_writable(const char* dos_dir) {
    std::string host = ".";
    if (*dos_dir && !detail::host_path(dos_dir, host)) return false;
    win32::PathInfo info;
    // Windows tells no write permission apart from the attempt; a
    // directory's read-only bit means nothing for the files in it.
    return win32::followed_info(host, info) && info.directory();
}

namespace {

// Replaces the open file at to with from: to is renamed aside (a file
// open with delete sharing may be renamed), from takes its name, and the
// file aside is deleted (it goes once its last handle is closed). Should
// from not take the name, to is put back.
bool replace_open_target(const std::wstring& from, const std::wstring& to) {
    if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    std::wstring aside = to + L".$OLD$";
    for (DWORD id = GetCurrentProcessId(); id; id /= 10) aside += wchar_t(L'0' + id % 10);
    if (!MoveFileExW(to.c_str(), aside.c_str(), 0)) return false;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        MoveFileExW(aside.c_str(), to.c_str(), 0);
        return false;
    }
    SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(aside.c_str());
    return true;
}

}  // namespace

bool rename_file(const char* from, const char* to) {
    std::string host_from, host_to;
    if (!detail::host_path(from, host_from) || !detail::host_path(to, host_to)) return false;
    const std::wstring wide_from = win32::api_path(host_from), wide_to = win32::api_path(host_to);
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // The file being replaced is still open (an archive's lock is held
    // until the new one is in place).
    const DWORD e = GetLastError();
    return (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) && replace_open_target(wide_from, wide_to);
}

bool take_permissions_of(const char* dos_path, const char*) {
    // Windows files carry no permission bits of their own here: a new
    // file takes its directory's access rules.
    std::string host;
    return detail::host_path(dos_path, host);
}

bool make_directory(const char* dos_path) {
    std::string host;
    return detail::host_path(dos_path, host) && CreateDirectoryW(win32::api_path(host).c_str(), nullptr) != 0;
}

bool exists(const char* dos_path) {
    std::string host;
    win32::PathInfo info;
    return detail::host_path(dos_path, host) && win32::followed_info(host, info);
}

bool is_directory(const char* dos_path) {
    std::string host;
    win32::PathInfo info;
    return detail::host_path(dos_path, host) && win32::followed_info(host, info) && info.directory();
}

FileKind file_kind(const char* dos_path) {
    std::string host;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::followed_info(host, info)) return FileKind::missing;
    if (info.directory()) return FileKind::directory;
    if (info.attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
    return FileKind::regular;
}

// Named pipes (\\.\pipe\...) are left alone: a name is a file, a
// directory or a device (NUL, CON) as its attributes say; "-" alone names
// the standard handles.
StreamKind stream_kind(const char* dos_path) {
    std::string host;
    win32::PathInfo info;
    if (!detail::host_path(dos_path, host) || !win32::followed_info(host, info)) return StreamKind::missing;
    if (info.directory()) return StreamKind::directory;
    if (info.attributes & FILE_ATTRIBUTE_DEVICE) return StreamKind::character_device;
    return StreamKind::regular;
}

StandardStream standard_stream_named(const std::string& name) {
    return name == "-" ? StandardStream::either : StandardStream::none;
}

bool same_file_system(const char* a, const char* b) {
    std::string host_a, host_b;
    FileIdentity ia, ib;
    return detail::host_path(a, host_a) && detail::host_path(b, host_b) &&
           identity_of(detail::parent_of(host_a), ia) && identity_of(detail::parent_of(host_b), ib) &&
           ia.device == ib.device;
}

bool same_file(const char* a, const char* b) {
    std::string host_a, host_b;
    FileIdentity ia, ib;
    return detail::host_path(a, host_a) && detail::host_path(b, host_b) && identity_of(host_a, ia) &&
           identity_of(host_b, ib) && ia == ib;
}

bool current_directory(std::string& out, char separator) {
    // The separator after the drive or share is passed over as an empty
    // component.
    std::string path;
    std::size_t start = 0;
    if (!win32::current_directory_utf8(path, start)) return false;
    out.clear();
    std::string shown;
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!detail::dos_form_of_host_name(path.substr(start, end - start).c_str(), shown)) return false;
            if (!out.empty()) out += separator;
            out += shown;
        }
        start = end + 1;
    }
    return true;
}

bool volume_label(std::string& label, DosDateTime& when, std::uint32_t& serial) {
    wchar_t name[MAX_PATH + 1];
    DWORD volume_serial = 0;
    if (!GetVolumeInformationW(nullptr, name, MAX_PATH + 1, &volume_serial, nullptr, nullptr, nullptr, 0) ||
        !name[0])
        return false;
    std::string dos;
    if (!utf8_to_cp437(win32::utf8_of(name, wcslen(name)).c_str(), dos)) return false;
    for (char& c : dos) c = static_cast<char>(cp437_upper(static_cast<std::uint8_t>(c)));
    label = dos;
    serial = volume_serial;
    SYSTEMTIME now;
    FILETIME t;
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, &t);
    when = win32::dos_stamp(t);
    return true;
}

}  // namespace dos
