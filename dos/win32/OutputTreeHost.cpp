// The system side of OutputTree on Windows (see OutputTreeHost.h): each
// directory of a target is held open (so it cannot be renamed or
// replaced meanwhile) and never opened through a reparse point; names in
// it are reached through its final path; the temporary file is renamed
// over its target once complete.
//
// Relies on CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT,
// GetFinalPathNameByHandleW, CreateDirectoryW and MoveFileExW. Names come
// from archives (untrusted), checked by OutputTree.cpp; here a name that
// Windows would read as a device (CON, NUL, COM1...), as an alternate
// data stream (':') or trimmed (trailing points and spaces) is refused.
#include "dos/OutputTreeHost.h"

#include <io.h>

#include <utility>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos::detail::output_host {

namespace {

// Error codes of the tree besides the system's own.
constexpr int DEVICE_NAME = -1;   // a name Windows keeps for a device
constexpr int INVALID_NAME = -2;  // a name Windows cannot hold as given

std::string final_path_of(int fd) {
    wchar_t buffer[32768];
    const DWORD n = GetFinalPathNameByHandleW(win32::handle_of(fd), buffer, 32768, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= 32768) return std::string();
    return win32::utf8_of(buffer, n);
}

// The host path of a name in the open directory fd.
std::string path_in(int fd, const std::string& name) {
    std::string dir = final_path_of(fd);
    if (dir.empty()) return dir;
    if (dir.back() != '\\') dir += '\\';
    return dir + name;
}

std::wstring api_path_in(int fd, const std::string& name) { return win32::api_path(path_in(fd, name)); }

// Opens a directory as a descriptor; follow: the user's own destination,
// whose links are followed. Held without delete sharing, so that nobody
// renames or replaces it while it is open.
int open_directory(const std::string& host, bool follow, int& error) {
    const HANDLE h = CreateFileW(win32::api_path(host).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(GetLastError());
        return -1;
    }
    return win32::descriptor_of(h);
}

// The identity of what is open behind h.
bool identity_of(HANDLE h, std::uint64_t& device, std::uint64_t& inode) {
    BY_HANDLE_FILE_INFORMATION by;
    if (!GetFileInformationByHandle(h, &by)) return false;
    device = by.dwVolumeSerialNumber;
    inode = (std::uint64_t(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    return true;
}

}  // namespace

const int not_found = ERROR_FILE_NOT_FOUND;
const int invalid_name = INVALID_NAME;
const int is_directory = ERROR_DIRECTORY;

int last_error() { return int(GetLastError()); }
bool name_taken(int error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

std::string error_text(int error) {
    switch (error) {
    case DEVICE_NAME: return "the name is a device on this system";
    case INVALID_NAME: return "the name cannot be written on this system";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is in use by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on the disk";
    case ERROR_NOT_SUPPORTED: return "links are not made on this system";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "the name is not valid on this system";
    default: return "the system refused";
    }
}

std::uint16_t new_file_mode() { return 0644; }

int close_descriptor(int fd) { return _close(fd); }

int duplicate_descriptor(int fd) {
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), win32::handle_of(fd), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return -1;
    return win32::descriptor_of(copy);
}

bool directory_key(int fd, DirectoryKey& key) { return identity_of(win32::handle_of(fd), key.device, key.inode); }

bool file_identity(const std::string& host, std::uint64_t& device, std::uint64_t& inode) {
    const HANDLE h = CreateFileW(win32::api_path(host).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = identity_of(h, device, inode);
    CloseHandle(h);
    return known;
}

int open_destination(const std::string& host, int& error) {
    const int fd = open_directory(host, true, error);
    if (fd < 0 && error == ERROR_PATH_NOT_FOUND) error = not_found;
    return fd;
}

void make_destination(const std::string& host) {
    for (std::size_t at = host.find('\\', 1); at != std::string::npos; at = host.find('\\', at + 1))
        if (at > 0 && host[at - 1] != ':') CreateDirectoryW(win32::api_path(host.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(win32::api_path(host).c_str(), nullptr);
}

// A host name component that Windows stores as given and reads as a file:
// no device name, no stream separator or other character Windows refuses,
// no trailing point or space (which Windows would drop).
int name_problem(const std::string& name) {
    if (name.empty()) return INVALID_NAME;
    if (name.find_first_of("<>:\"|?*") != std::string::npos) return INVALID_NAME;
    if (name.back() == '.' || name.back() == ' ') return INVALID_NAME;
    if (win32::is_device_name(name)) return DEVICE_NAME;
    return 0;
}

bool entry_at(int dir_fd, const std::string& name, Entry& entry, int& error) {
    const std::string path = path_in(dir_fd, name);
    win32::PathInfo info;
    if (path.empty() || !win32::path_info(path, info)) {
        const DWORD e = GetLastError();
        error = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? not_found : int(e);
        if (path.empty()) error = int(e);
        return false;
    }
    entry.kind = info.reparse()                              ? EntryKind::link
                 : (info.attributes & FILE_ATTRIBUTE_DEVICE) ? EntryKind::special
                 : info.directory()                          ? EntryKind::directory
                                                             : EntryKind::regular;
    entry.read_only = entry.kind == EntryKind::regular && (info.attributes & FILE_ATTRIBUTE_READONLY);
    entry.time = (std::uint64_t(info.modified.dwHighDateTime) << 32) | info.modified.dwLowDateTime;
    return true;
}

DosDateTime dos_time_of(const Entry& entry) {
    FILETIME t;
    t.dwLowDateTime = DWORD(entry.time);
    t.dwHighDateTime = DWORD(entry.time >> 32);
    return win32::dos_stamp(t);
}

// The identity is asked of the file itself, opened as it stands.
bool is_protected(const OutputTree::State& s, const Entry& entry) {
    if (entry.kind != EntryKind::regular) return false;
    const HANDLE h = CreateFileW(api_path_in(s.dir_fd, s.name).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::uint64_t device, inode;
    const bool same = identity_of(h, device, inode) && device == s.protected_dev && inode == s.protected_ino;
    CloseHandle(h);
    return same;
}

bool make_directory_at(int dir_fd, const std::string& name) {
    return CreateDirectoryW(api_path_in(dir_fd, name).c_str(), nullptr) != 0;
}

// Opened without following: what opened must still be a plain directory
// (a link planted meanwhile opens as itself).
int open_directory_at(int dir_fd, const std::string& name, OutputFailure& failure, int& error) {
    const int fd = open_directory(path_in(dir_fd, name), false, error);
    if (fd < 0) {
        failure = OutputFailure::host_refused;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION opened;
    if (GetFileInformationByHandle(win32::handle_of(fd), &opened) &&
        !(opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return fd;
    failure = (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? OutputFailure::link_in_path
                                                                       : OutputFailure::file_in_path;
    _close(fd);
    return -1;
}

bool set_new_directory_attributes(int dir_fd, const std::string& name, std::uint8_t attributes, int& error) {
    if (SetFileAttributesW(api_path_in(dir_fd, name).c_str(),
                           win32::windows_attributes(attributes & ~ATTR_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY)))
        return true;
    error = int(GetLastError());
    return false;
}

// Windows keeps no permission bits: only the time is given.
OutputFailure stamp_directory_at(OutputTree::State& s, const std::string& name, const HostStamp& stamp) {
    if (!stamp.has_time) return OutputFailure::none;
    const HANDLE h = CreateFileW(api_path_in(s.dir_fd, name).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return host_refused(s);
    win32::set_handle_time(h, win32::file_time_from_unix(stamp.seconds, stamp.nanoseconds));
    CloseHandle(h);
    return OutputFailure::none;
}

// Every temporary file has a name here.
int open_unnamed(OutputTree::State&) { return -1; }

// CREATE_NEW: a name that did not exist, never a link there.
int create_temp(int dir_fd, const std::string& name, bool& taken) {
    const HANDLE h = CreateFileW(api_path_in(dir_fd, name).c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    taken = h == INVALID_HANDLE_VALUE && name_taken(last_error());
    return h == INVALID_HANDLE_VALUE ? -1 : win32::descriptor_of(h);
}

std::size_t write_temp(OutputTree::State& s, const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (s.temp_fd >= 0 && done < n) {
        DWORD put = 0;
        const DWORD step = DWORD(std::min<std::size_t>(n - done, 1u << 30));
        if (!WriteFile(win32::handle_of(s.temp_fd), bytes + done, step, &put, nullptr) || put == 0) {
            s.error = int(GetLastError());
            break;
        }
        done += put;
    }
    return done;
}

void settle_temp(OutputTree::State& s, std::uint8_t attributes, DosDateTime when) {
    const bool stamped = std::exchange(s.stamped, false);
    const HostStamp& stamp = s.host_stamp;
    const HANDLE h = win32::handle_of(s.temp_fd);
    FILETIME t;
    if (stamped && stamp.has_time) t = win32::file_time_from_unix(stamp.seconds, stamp.nanoseconds);
    else if (!win32::file_time_of(when, t)) GetSystemTimeAsFileTime(&t);
    win32::set_handle_time(h, t);
    win32::set_handle_attributes(h, attributes);
}

bool linked_in_place(OutputTree::State&, OutputFailure&) { return false; }
bool name_unnamed(OutputTree::State&) { return false; }

// A new target's name must still be free: nothing that appeared there
// meanwhile is replaced.
bool put_in_place(OutputTree::State& s) {
    const DWORD flags = (s.name_is_new ? 0 : MOVEFILE_REPLACE_EXISTING) | MOVEFILE_WRITE_THROUGH;
    return MoveFileExW(api_path_in(s.dir_fd, s.temp).c_str(), api_path_in(s.dir_fd, s.name).c_str(), flags) != 0;
}

bool put_beside(OutputTree::State& s, const std::string& name) {
    return MoveFileExW(api_path_in(s.dir_fd, s.temp).c_str(), api_path_in(s.dir_fd, name).c_str(),
                       MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_at(int dir_fd, const std::string& name) {
    if (dir_fd < 0) return;
    const std::wstring path = api_path_in(dir_fd, name);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

// Making a link on Windows takes a privilege ordinary users lack, and its
// text would not mean the same path here.
OutputFailure make_link_at(OutputTree::State& s, const std::string&, const HostStamp&) {
    s.error = ERROR_NOT_SUPPORTED;
    return OutputFailure::host_refused;
}

}  // namespace dos::detail::output_host
