// The system side of dos::File and of exact host paths on Windows (see
// FileHost.h and HostFiles.h): file handles held through C runtime
// descriptors (so that the stream's layout is the same on every host),
// read, written and positioned with the file API, locks taken with
// LockFileEx, and what stands at a path without following a final link or
// other reparse point. Windows links are not read back as link text: a run
// that keeps host attributes archives what such a name leads to as nothing
// (see host_link_text).
//
// Relies on CreateFileW, ReadFile/WriteFile/SetFilePointerEx, LockFileEx,
// GetFileInformationByHandle, GetFileAttributesExW and FindFirstFileW.
// Host paths come from host_path or from the user's tree being archived;
// a lock is only ever taken on a disk file opened as itself (never
// through a link), so nothing planted at the name is what gets locked or
// waited on; names read from directories are only handed on.
#define _CRT_RAND_S
#include <io.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dos/FileHost.h"
#include "dos/HostFiles.h"
#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {

// Windows has no signal for writes past a size limit: a failed write
// comes back as a failed write already.
void detail::ignore_file_size_signal() {}

namespace detail::file_host {

namespace {

// The most one ReadFile or WriteFile call moves.
constexpr std::size_t MAX_TRANSFER = 1u << 30;

// Every handle is shared for reading, writing and deleting, as a DOS
// program's files were: another program may read an archive being
// listed; a file's removal or rename by this layer never waits on it.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// DOS refuses to overwrite a read-only file, and so does this layer.
bool is_read_only_file(const std::string& host) {
    win32::PathInfo info;
    return win32::followed_info(host, info) && !info.directory() && (info.attributes & FILE_ATTRIBUTE_READONLY);
}

// Waits for the exclusive lock of the file. Windows locks bar reading and
// writing in the range they cover, even through the holder's own other
// handles; the lock is therefore taken on one byte far past the end of any
// file, where it excludes the other lockers and nothing else.
bool lock_file(HANDLE h, DWORD flags) {
    OVERLAPPED at = {};
    at.OffsetHigh = 0x40000000;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

HANDLE create(const std::string& host, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(win32::api_path(host).c_str(), access, SHARE_ALL, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

FileIdentity identity_in(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// What each mode asks of CreateFileW.
struct OpenRequest {
    DWORD access, disposition;
    bool disk_only;
};

// A new file's handle, locked, as a descriptor; the file is removed again
// when it cannot be locked.
int locked_descriptor(HANDLE h, const std::string& host, DWORD flags) {
    if (!lock_file(h, flags)) {
        CloseHandle(h);
        DeleteFileW(win32::api_path(host).c_str());
        return -1;
    }
    return win32::descriptor_of(h);
}

FileVersion version_in(const BY_HANDLE_FILE_INFORMATION& info) {
    FileVersion v;
    v.identity = identity_in(info);
    v.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    ULARGE_INTEGER ticks;  // 100-nanosecond steps
    ticks.LowPart = info.ftLastWriteTime.dwLowDateTime;
    ticks.HighPart = info.ftLastWriteTime.dwHighDateTime;
    v.modified_seconds = win32::unix_seconds(info.ftLastWriteTime);
    v.modified_nanoseconds = static_cast<std::uint32_t>((ticks.QuadPart % 10000000ULL) * 100);
    return v;
}

}  // namespace

int open_file(const char* dos_path, File::Mode mode, bool writable, std::string& host, int& error,
              OpenFound* found) {
    static constexpr OpenRequest REQUESTS[] = {
        {GENERIC_READ, OPEN_EXISTING, false},                  // read
        {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, false},  // create
        {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false},  // update
        {GENERIC_READ, OPEN_EXISTING, true},                   // read_regular
#ifndef VAK_STUB_BUILD  // the self-extractor writes no stream
        {GENERIC_WRITE, OPEN_EXISTING, false},                 // write_stream
#endif
    };
    const OpenRequest& request = REQUESTS[static_cast<int>(mode)];
    error = 0;
    if (!host_path(dos_path, host)) {
        error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    if (writable && is_read_only_file(host)) {
        error = ERROR_ACCESS_DENIED;
        return -1;
    }
    HANDLE h = create(host, request.access, request.disposition, 0);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A directory never opens as a file; a device or pipe only where the
    // mode allows one.
    bool usable = !request.disk_only || win32::is_disk_file(h);
    const bool disk = usable && win32::is_disk_file(h);
    if (disk) usable = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (usable) {
        if (disk && found) found->version = version_in(info);
        return win32::descriptor_of(h);
    }
    error = NOT_PLAIN_FILE;
    CloseHandle(h);
    return -1;
}

int open_standard(bool output, int& error) {
    const HANDLE standard = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE);
    HANDLE own = nullptr;
    error = 0;
    // A handle of its own, read and written with the file API: binary,
    // whatever mode the C runtime gives the standard streams.
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = standard == nullptr || standard == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : int(GetLastError());
        return -1;
    }
    return win32::descriptor_of(own);
}

bool is_stream_fd(int fd) { return !win32::is_disk_file(win32::handle_of(fd)); }

std::string error_text(int error) {
    switch (error) {
    case NOT_PLAIN_FILE: return "Not a regular file";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "The file is in use by another program";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many open files";
    default: return "The system refused (error " + std::to_string(error) + ")";
    }
}

long long read_some(int fd, void* bytes, std::size_t n) {
    DWORD got = 0;
    if (!ReadFile(win32::handle_of(fd), bytes, DWORD(std::min(n, MAX_TRANSFER)), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return got;
}

long long read_some_at(int fd, void* bytes, std::size_t n, std::uint64_t pos) {
    // A read at an offset moves a synchronous handle's pointer: it is put
    // back after.
    const HANDLE handle = win32::handle_of(fd);
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return -1;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(pos);
    where.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD got = 0;
    const bool ok = ReadFile(handle, bytes, DWORD(std::min(n, MAX_TRANSFER)), &got, &where) != 0;
    // The failure's code is kept over the pointer's move; the end of the
    // file is no failure.
    const DWORD why = GetLastError();
    const bool back = SetFilePointerEx(handle, here, nullptr, FILE_BEGIN) != 0;
    if (!ok && why == ERROR_HANDLE_EOF) return back ? 0 : -1;
    if (!ok) SetLastError(why);
    return ok && back ? static_cast<long long>(got) : -1;
}

long long write_some(int fd, const void* bytes, std::size_t n) {
    DWORD put = 0;
    if (!WriteFile(win32::handle_of(fd), bytes, DWORD(std::min(n, MAX_TRANSFER)), &put, nullptr)) return -1;
    return put;
}

bool write_at(int fd, std::uint64_t pos, const void* bytes, std::size_t n) {
    // A write at an offset moves a synchronous handle's pointer: it is put
    // back after.
    const HANDLE handle = win32::handle_of(fd);
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return false;
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    bool ok = true;
    while (ok && n > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(pos);
        where.OffsetHigh = static_cast<DWORD>(pos >> 32);
        DWORD put = 0;
        ok = WriteFile(handle, at, DWORD(std::min(n, MAX_TRANSFER)), &put, &where) && put != 0;
        at += put;
        pos += put;
        n -= put;
    }
    // The failure's code is kept over the pointer's move.
    const DWORD why = GetLastError();
    const bool back = SetFilePointerEx(handle, here, nullptr, FILE_BEGIN) != 0;
    if (!ok) SetLastError(why);
    return ok && back;
}

// No signal cuts a call short here.
bool interrupted() { return false; }

int last_error() { return int(GetLastError()); }

bool names_nothing(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
}

bool seek_to(int fd, std::uint64_t pos) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    return SetFilePointerEx(win32::handle_of(fd), to, nullptr, FILE_BEGIN) != 0;
}

bool truncate_at(int fd, std::uint64_t pos) { return seek_to(fd, pos) && SetEndOfFile(win32::handle_of(fd)) != 0; }

bool size_of(int fd, std::uint64_t& size) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(win32::handle_of(fd), &length)) return false;
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

bool info_of(int fd, bool, std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win32::handle_of(fd), &info)) return false;
    attributes = win32::dos_attributes(info.dwFileAttributes);
    when = win32::dos_stamp(info.ftLastWriteTime);
    size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool identity_of(int fd, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win32::handle_of(fd), &info)) return false;
    id = identity_in(info);
    return true;
}

bool version_of(int fd, FileVersion& v) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win32::handle_of(fd), &info)) return false;
    v = version_in(info);
    return true;
}

// Windows files carry no permission bits; a name that is a link leads to
// another file than the one opened.
bool info_and_details_of(int fd, bool, const std::string& host, std::uint8_t& attributes, DosDateTime& when,
                         bool& has_mode, std::uint16_t&, bool& through_link) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win32::handle_of(fd), &info)) return false;
    attributes = win32::dos_attributes(info.dwFileAttributes);
    when = win32::dos_stamp(info.ftLastWriteTime);
    has_mode = false;
    FileIdentity named;
    through_link = identity_at(host, named) && !(named == identity_in(info));
    return true;
}

bool version_at(const std::string& host, bool follow, FileVersion& v) {
    const HANDLE h = create(host, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) v = version_in(info);
    return ok;
}

// The read-only attribute is what bars writing a file here (as it bars
// every program); a directory is never written as a file.
bool writable_at(const std::string& host) {
    win32::PathInfo info;
    return win32::followed_info(host, info) && !info.directory() && !(info.attributes & FILE_ATTRIBUTE_READONLY);
}

bool identity_at(const std::string& host, FileIdentity& id) {
    const HANDLE h = create(host, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) id = identity_in(info);
    return ok;
}

bool sync_fd(int fd) { return FlushFileBuffers(win32::handle_of(fd)) != 0; }

int close_fd(int fd) { return _close(fd); }

// Windows runs a program by its extension: nothing to give.
bool make_executable(int) { return true; }

// The system's random numbers: names nobody can guess ahead.
void random_numbers(unsigned* values, int n) {
    for (int i = 0; i < n; ++i) {
        values[i] = 0;
        rand_s(&values[i]);
    }
}

int create_unique_file(const std::string& host, bool& taken) {
    // CREATE_NEW: only a name that did not exist, never a link there.
    const HANDLE h = create(host, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        taken = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
        return -1;
    }
    return locked_descriptor(h, host, LOCKFILE_FAIL_IMMEDIATELY);
}

int create_locked_file(const std::string& host) {
    const HANDLE h = create(host, GENERIC_READ, CREATE_NEW, 0);
    if (h == INVALID_HANDLE_VALUE) return -1;
    return locked_descriptor(h, host, 0);
}

int open_locked_file(const std::string& host, FileIdentity& held, bool& missing, int& error) {
    const HANDLE h = create(host, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        error = int(e);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!win32::is_disk_file(h) || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        error = NOT_PLAIN_FILE;
        CloseHandle(h);
        return -1;
    }
    if (!lock_file(h, 0)) {
        error = int(GetLastError());
        CloseHandle(h);
        return -1;
    }
    held = identity_in(info);
    error = 0;
    return win32::descriptor_of(h);
}

// Reads of a handle here wait whatever it is: nothing to change.
bool make_blocking(int) { return true; }

int open_exact_file(const std::string& host_path, int& error, OpenFound* found) {
    const HANDLE h = create(host_path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!win32::is_disk_file(h) || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        error = NOT_PLAIN_FILE;
        CloseHandle(h);
        return -1;
    }
    if (found) found->version = version_in(info);
    error = 0;
    return win32::descriptor_of(h);
}

bool read_names(const std::string& host_dir, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found;
    // A directory named with a trailing separator ("tree/", as the search
    // names the directories it enters) keeps it in its full form, and a
    // second one would make a name of its own under the \\?\ prefix.
    std::wstring pattern = win32::api_path(host_dir);
    if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    do names.push_back(win32::utf8_of(found.cFileName, std::wcslen(found.cFileName)));
    while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

}  // namespace detail::file_host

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

bool remove_host_file(const std::string& host_path) {
    win32::PathInfo info;
    if (!win32::path_info(host_path, info) || (info.directory() && !info.reparse())) return false;
    if (info.attributes & FILE_ATTRIBUTE_READONLY) return false;
    const std::wstring path = win32::api_path(host_path);
    return info.directory() ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
}

bool host_current_directory(std::string& out) {
    std::string path;
    std::size_t start = 0;
    if (!win32::current_directory_utf8(path, start)) return false;
    out.clear();
    for (std::size_t i = start; i < path.size(); ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty() || out[0] != '/') out.insert(0, 1, '/');
    return true;
}

// Names cannot hold a backslash: it separates as '/' does; "C:" is a drive.
bool is_host_separator(char c) { return c == '/' || c == '\\'; }
std::size_t host_drive_length(const std::string& host_path) {
    return host_path.size() >= 2 && host_path[1] == ':' ? 2 : 0;
}

bool running_as_root() { return false; }

// Windows files have no creation mask: files are made readable by all and
// writable by their owner, as a mask of 022 gives.
std::uint16_t creation_mask() { return 022; }

}  // namespace dos
