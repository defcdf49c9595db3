// OutputTree on Windows (see OutputTree.h): the directories of a target
// opened one by one beneath the destination, each held open (so it cannot
// be renamed or replaced meanwhile) and never through a reparse point, and
// the temporary file of the entry being written, renamed over its target
// once complete.
//
// Relies on CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT,
// GetFinalPathNameByHandleW, CreateDirectoryW and MoveFileExW. The
// relative names come from archives and are untrusted: a component is
// only ever looked up in, made in or opened from the directory opened
// before it; a link or junction met on the way is refused (at the target
// name, replaced as a name), and a name that Windows would read as a
// device (CON, NUL, COM1...), as an alternate data stream (':') or
// trimmed (trailing points and spaces) is refused.
#include "dos/OutputTree.h"

#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {

namespace {

// Error codes of the tree besides the system's own.
constexpr int DEVICE_NAME = -1;   // a name Windows keeps for a device
constexpr int INVALID_NAME = -2;  // a name Windows cannot hold as given
constexpr int NOT_FOUND = ERROR_FILE_NOT_FOUND;

// The run's temporary file, should the program end before it was put in
// place or removed (a fatal error ends through the exit routines). There
// is at most one: the file being written.
OutputTree::State* pending_output = nullptr;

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

void remove_temp(OutputTree::State& s) {
    if (s.temp_fd >= 0) _close(s.temp_fd);
    if (!s.temp.empty() && s.dir_fd >= 0) {
        const std::wstring path = win32::api_path(path_in(s.dir_fd, s.temp));
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
    s.temp_fd = -1;
    s.temp.clear();
    if (pending_output == &s) pending_output = nullptr;
}

void remove_pending_output() {
    if (pending_output) remove_temp(*pending_output);
}

bool separates(const OutputTree::State& s, char c) { return c == '/' || (!s.exact && c == '\\'); }

void close_dir(OutputTree::State& s) {
    if (s.dir_fd >= 0 && s.dir_fd != s.root_fd) _close(s.dir_fd);
    s.dir_fd = -1;
    s.dir_rel.clear();
    s.dir_key_known = false;
}

bool key_of(OutputTree::State& s, int fd, DirectoryKey& key) {
    if (fd == s.dir_fd && s.dir_key_known) {
        key = s.dir_key;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win32::handle_of(fd), &info)) return false;
    key = DirectoryKey{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (fd == s.dir_fd) {
        s.dir_key = key;
        s.dir_key_known = true;
    }
    return true;
}

void note_made_in(OutputTree::State& s, int fd, const std::string& host_name) {
    DirectoryKey key;
    if (s.index && key_of(s, fd, key)) s.index->note(key, host_name);
}

void note_made(OutputTree::State& s, const std::string& host_name) { note_made_in(s, s.dir_fd, host_name); }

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

void make_host_directories(const std::string& host) {
    for (std::size_t at = host.find('\\', 1); at != std::string::npos; at = host.find('\\', at + 1))
        if (at > 0 && host[at - 1] != ':') CreateDirectoryW(win32::api_path(host.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(win32::api_path(host).c_str(), nullptr);
}

int root_fd(OutputTree::State& s, bool make) {
    if (s.root_fd >= 0) return s.root_fd;
    std::string host = ".";
    if (!s.dest.empty() && !detail::host_path(s.dest.c_str(), host)) {
        s.error = NOT_FOUND;
        return -1;
    }
    s.root_fd = open_directory(host, true, s.error);
    if (s.root_fd < 0 && make && (s.error == ERROR_FILE_NOT_FOUND || s.error == ERROR_PATH_NOT_FOUND)) {
        make_host_directories(host);
        s.root_fd = open_directory(host, true, s.error);
    }
    if (s.root_fd < 0 && s.error == ERROR_PATH_NOT_FOUND) s.error = NOT_FOUND;
    return s.root_fd;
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

// Finds the DOS name in the directory dir_fd: the host form (Windows
// finds names without regard to case itself), else a match of its DOS
// form. False when neither exists (s.error NOT_FOUND; host_name is then
// the form to create) or the name cannot be used.
bool find_name(OutputTree::State& s, int dir_fd, const std::string& dos_name, std::string& host_name,
               win32::PathInfo& info) {
    if (s.exact) {
        host_name = dos_name;
    } else if (!detail::host_form_of_dos_name(dos_name.c_str(), host_name)) {
        s.error = INVALID_NAME;
        return false;
    }
    if (const int problem = name_problem(host_name)) {
        s.error = problem;
        return false;
    }
    const std::string path = path_in(dir_fd, host_name);
    if (path.empty()) {
        s.error = int(GetLastError());
        return false;
    }
    if (win32::path_info(path, info)) return true;
    const DWORD e = GetLastError();
    s.error = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? NOT_FOUND : int(e);
    if (s.error != NOT_FOUND || s.exact) return false;
    DirectoryKey key;
    const std::string match = s.index && key_of(s, dir_fd, key) ? s.index->find(dir_fd, key, dos_name)
                                                                : detail::case_match_at(dir_fd, dos_name);
    if (match.empty() || match == host_name || name_problem(match) || !win32::path_info(path_in(dir_fd, match), info))
        return false;
    host_name = match;
    return true;
}

OutputFailure host_refused(OutputTree::State& s) {
    if (s.error == 0) s.error = int(GetLastError());
    return OutputFailure::host_refused;
}

OutputFailure open_directories(OutputTree::State& s, const char* rel, bool make, std::string& last) {
    s.error = 0;
    const char* final_part = rel;
    for (const char* p = rel; *p; ++p)
        if (separates(s, *p)) final_part = p + 1;
    if (s.dir_fd >= 0 && s.dir_rel.compare(0, std::string::npos, rel, final_part - rel) == 0) {
        last = final_part;
        return OutputFailure::none;
    }
    close_dir(s);
    int fd = root_fd(s, make);
    if (fd < 0) return s.error == NOT_FOUND && !make ? OutputFailure::none : OutputFailure::host_refused;
    std::string component, host;
    last.clear();
    for (const char* p = rel;;) {
        while (separates(s, *p)) ++p;
        const char* end = p;
        while (*end && !separates(s, *end)) ++end;
        component.assign(p, end);
        if (*end == '\0') {
            last = component;
            s.dir_fd = fd;
            s.dir_rel.assign(rel, final_part);
            return OutputFailure::none;
        }
        p = end;
        if (component == ".") continue;
        win32::PathInfo info;
        if (!find_name(s, fd, component, host, info)) {
            if (s.error != NOT_FOUND || !make) {
                if (fd != s.root_fd) _close(fd);
                return s.error == NOT_FOUND ? OutputFailure::none : OutputFailure::host_refused;
            }
            if (CreateDirectoryW(win32::api_path(path_in(fd, host)).c_str(), nullptr)) note_made_in(s, fd, host);
            else if (GetLastError() != ERROR_ALREADY_EXISTS) s.error = int(GetLastError());
            if (!win32::path_info(path_in(fd, host), info)) info.attributes = FILE_ATTRIBUTE_DIRECTORY;
        }
        OutputFailure failure = info.reparse()      ? OutputFailure::link_in_path
                                : !info.directory() ? OutputFailure::file_in_path
                                                    : OutputFailure::none;
        int next = -1;
        if (failure == OutputFailure::none) {
            next = open_directory(path_in(fd, host), false, s.error);
            // Opened without following: what opened must still be a plain
            // directory (a link planted meanwhile opens as itself).
            std::uint8_t attributes;
            BY_HANDLE_FILE_INFORMATION opened;
            if (next < 0) {
                failure = OutputFailure::host_refused;
            } else if (!GetFileInformationByHandle(win32::handle_of(next), &opened) ||
                       (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                       !(opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                (void)attributes;
                failure = (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? OutputFailure::link_in_path
                                                                                   : OutputFailure::file_in_path;
                _close(next);
                next = -1;
            }
        }
        if (fd != s.root_fd) _close(fd);
        if (failure != OutputFailure::none) return failure;
        fd = next;
    }
}

OutputFailure resolve_target(OutputTree::State& s, const char* rel, bool make) {
    s.target = TargetInfo{};
    s.rel = rel;
    std::string last;
    const OutputFailure failure = open_directories(s, rel, make, last);
    s.name_is_new = true;
    if (failure != OutputFailure::none || s.dir_fd < 0) {
        s.rel.clear();
        return failure;
    }
    if (last.empty() || last == ".") {
        s.error = ERROR_DIRECTORY;
        return OutputFailure::directory_in_way;
    }
    win32::PathInfo info;
    if (!find_name(s, s.dir_fd, last, s.name, info))
        return s.error == NOT_FOUND ? OutputFailure::none : OutputFailure::host_refused;
    s.name_is_new = false;
    TargetInfo& target = s.target;
    target.when = win32::dos_stamp(info.modified);
    target.kind = info.reparse() || (info.attributes & FILE_ATTRIBUTE_DEVICE) ? TargetKind::special
                  : info.directory()                                         ? TargetKind::directory
                                                                             : TargetKind::regular;
    target.read_only = target.kind == TargetKind::regular && (info.attributes & FILE_ATTRIBUTE_READONLY);
    if (s.has_protected && target.kind == TargetKind::regular) {
        const HANDLE h = CreateFileW(win32::api_path(path_in(s.dir_fd, s.name)).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION by;
        if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &by))
            target.is_protected = by.dwVolumeSerialNumber == s.protected_dev &&
                                  ((std::uint64_t(by.nFileIndexHigh) << 32) | by.nFileIndexLow) == s.protected_ino;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return OutputFailure::none;
}

// A descriptor of its own for the directory open behind fd.
int duplicate_descriptor(int fd) {
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), win32::handle_of(fd), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return -1;
    return win32::descriptor_of(copy);
}

std::string next_temp_name(OutputTree::State& s) {
    std::string name = ".VAK";
    for (unsigned k = 0, w = s.temp_seed; k < 6; ++k, w >>= 4) name += "0123456789ABCDEF"[w & 15];
    s.temp_seed = s.temp_seed * 1103515245u + 12345u;
    return name + ".$$$";
}

}  // namespace

OutputTree::OutputTree(const std::string& dest, std::unique_ptr<CaseIndex> index) {
    state_.dest = dest;
    state_.index = std::move(index);
    state_.new_mode = 0644;
    state_.temp_seed = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^ tick_count();
}

OutputTree::~OutputTree() {
    remove_temp(state_);
    close_dir(state_);
    if (state_.root_fd >= 0) _close(state_.root_fd);
}

void OutputTree::protect(const char* dos_path) {
    std::string host;
    if (!detail::host_path(dos_path, host)) return;
    const HANDLE h = CreateFileW(win32::api_path(host).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION by;
    if (GetFileInformationByHandle(h, &by)) {
        state_.protected_dev = by.dwVolumeSerialNumber;
        state_.protected_ino = (std::uint64_t(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
        state_.has_protected = true;
    }
    CloseHandle(h);
}

OutputFailure OutputTree::look(const char* rel, TargetInfo& info) {
    const OutputFailure failure = resolve_target(state_, rel, false);
    info = state_.target;
    return failure;
}

OutputFailure OutputTree::begin(const char* rel) {
    State& s = state_;
    remove_temp(s);
    if (s.dir_fd < 0 || s.rel != rel) {
        const OutputFailure failure = resolve_target(s, rel, true);
        if (failure != OutputFailure::none) return failure;
    }
    if (s.dir_fd < 0) return host_refused(s);
    if (s.target.kind == TargetKind::directory) return OutputFailure::directory_in_way;
    if (s.target.read_only) return OutputFailure::read_only;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = next_temp_name(s);
        // CREATE_NEW: a name that did not exist, never a link there.
        const HANDLE h = CreateFileW(win32::api_path(path_in(s.dir_fd, name)).c_str(),
                                     GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = win32::descriptor_of(h);
            if (fd < 0) return host_refused(s);
            s.temp = name;
            s.temp_fd = fd;
            pending_output = &s;
            static const bool registered = std::atexit(remove_pending_output) == 0;
            (void)registered;
            return OutputFailure::none;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return host_refused(s);
}

std::size_t OutputTree::write(const std::uint8_t* bytes, std::size_t n) {
    State& s = state_;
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

namespace {

// Gives the open temporary file its attributes and time, closes it; false
// (the file removed) when that fails.
bool settle_and_close(OutputTree::State& s, std::uint8_t attributes, DosDateTime when) {
    if (s.temp_fd < 0) return false;
    const bool stamped = std::exchange(s.stamped, false);
    const HostStamp& stamp = s.host_stamp;
    const HANDLE h = win32::handle_of(s.temp_fd);
    FILETIME t;
    if (stamped && stamp.has_time) t = win32::file_time_from_unix(stamp.seconds, stamp.nanoseconds);
    else if (!win32::file_time_of(when, t)) GetSystemTimeAsFileTime(&t);
    win32::set_handle_time(h, t);
    win32::set_handle_attributes(h, attributes);
    const int fd = s.temp_fd;
    s.temp_fd = -1;
    if (_close(fd) == 0) return true;
    s.error = int(GetLastError());
    remove_temp(s);
    return false;
}

}  // namespace

OutputFailure OutputTree::commit(std::uint8_t attributes, DosDateTime when) {
    State& s = state_;
    s.error = 0;
    if (s.temp_fd < 0) return host_refused(s);
    if (!settle_and_close(s, attributes, when)) return host_refused(s);
    // A new target's name must still be free: nothing that appeared there
    // meanwhile is replaced.
    const DWORD flags = (s.name_is_new ? 0 : MOVEFILE_REPLACE_EXISTING) | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(win32::api_path(path_in(s.dir_fd, s.temp)).c_str(),
                     win32::api_path(path_in(s.dir_fd, s.name)).c_str(), flags)) {
        s.error = int(GetLastError());
        remove_temp(s);
        return OutputFailure::host_refused;
    }
    s.temp.clear();
    pending_output = nullptr;
    if (s.name_is_new) note_made(s, s.name);
    s.rel.clear();
    return OutputFailure::none;
}

OutputFailure OutputTree::commit_beside(std::uint8_t attributes, DosDateTime when, std::string& suffix) {
    State& s = state_;
    s.error = 0;
    if (s.temp_fd < 0) return host_refused(s);
    if (!settle_and_close(s, attributes, when)) return host_refused(s);
    for (char k = '0'; k <= '9'; ++k) {
        suffix = ".BAD";
        if (k > '0') suffix += k;
        const std::string name = s.name + suffix;
        if (MoveFileExW(win32::api_path(path_in(s.dir_fd, s.temp)).c_str(),
                        win32::api_path(path_in(s.dir_fd, name)).c_str(), MOVEFILE_WRITE_THROUGH)) {
            s.temp.clear();
            pending_output = nullptr;
            note_made(s, name);
            s.rel.clear();
            return OutputFailure::none;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    s.error = int(GetLastError());
    remove_temp(s);
    return OutputFailure::host_refused;
}

void OutputTree::discard() { remove_temp(state_); }

namespace {

// The index of a split-off tree: it finds nothing (its target is resolved
// already) and passes the names it makes on to its parent's index.
class NotingIndex final : public CaseIndex {
public:
    explicit NotingIndex(CaseIndex* parent) : parent_(parent) {}
    std::string find(int, DirectoryKey, const std::string&) override { return {}; }
    void note(DirectoryKey key, const std::string& host_name) override {
        if (parent_) parent_->note(key, host_name);
    }

private:
    CaseIndex* parent_;
};

}  // namespace

std::unique_ptr<OutputTree> OutputTree::split_off() {
    State& s = state_;
    auto part = std::make_unique<OutputTree>(s.dest, std::make_unique<NotingIndex>(s.index.get()));
    State& p = part->state_;
    // The directory stays open here for the targets that follow in it; the
    // part has a descriptor of its own.
    p.dir_fd = duplicate_descriptor(s.dir_fd);
    p.dir_rel = s.dir_rel;
    p.dir_key = s.dir_key;
    p.dir_key_known = s.dir_key_known;
    p.exact = s.exact;
    p.new_mode = s.new_mode;
    p.unnamed_files = s.unnamed_files;
    p.rel = s.rel;
    p.name = s.name;
    p.name_is_new = s.name_is_new;
    p.target = s.target;
    p.replaced_mode = s.replaced_mode;
    p.stamped = std::exchange(s.stamped, false);
    p.host_stamp = s.host_stamp;
    p.temp = std::exchange(s.temp, std::string());
    p.temp_fd = std::exchange(s.temp_fd, -1);
    s.rel.clear();
    if (pending_output == &s) pending_output = nullptr;
    return part;
}

void OutputTree::use_host_stamp(const HostStamp& stamp) {
    state_.host_stamp = stamp;
    state_.stamped = true;
}

OutputTree::OutputTree(const std::string& dest, ExactNames) : OutputTree(dest, nullptr) { state_.exact = true; }

OutputFailure OutputTree::make_link(const char* rel, const std::string&, const HostStamp&) {
    State& s = state_;
    remove_temp(s);
    const OutputFailure failure = resolve_target(s, rel, true);
    s.rel.clear();
    if (failure != OutputFailure::none) return failure;
    if (s.target.kind == TargetKind::directory) return OutputFailure::directory_in_way;
    // Making a link on Windows takes a privilege ordinary users lack, and
    // its text would not mean the same path here.
    s.error = ERROR_NOT_SUPPORTED;
    return OutputFailure::host_refused;
}

OutputFailure OutputTree::stamp_directory(const char* rel, const HostStamp& stamp) {
    State& s = state_;
    s.rel.clear();
    std::string last, host;
    const OutputFailure failure = open_directories(s, rel, false, last);
    if (failure != OutputFailure::none || s.dir_fd < 0) return failure;
    win32::PathInfo info;
    if (last.empty() || !find_name(s, s.dir_fd, last, host, info)) return OutputFailure::none;
    if (info.reparse()) return OutputFailure::link_in_path;
    if (!info.directory()) return OutputFailure::file_in_path;
    if (!stamp.has_time) return OutputFailure::none;
    const HANDLE h = CreateFileW(win32::api_path(path_in(s.dir_fd, host)).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return host_refused(s);
    win32::set_handle_time(h, win32::file_time_from_unix(stamp.seconds, stamp.nanoseconds));
    CloseHandle(h);
    return OutputFailure::none;
}

OutputFailure OutputTree::make_directory(const char* rel, std::uint8_t attributes, bool& made) {
    State& s = state_;
    made = false;
    s.rel.clear();
    std::string last, host;
    OutputFailure failure = open_directories(s, rel, true, last);
    if (failure != OutputFailure::none) return failure;
    if (last.empty() || last == ".") return OutputFailure::none;
    win32::PathInfo info;
    if (find_name(s, s.dir_fd, last, host, info))
        return info.reparse()      ? OutputFailure::link_in_path
               : !info.directory() ? OutputFailure::file_in_path
                                   : OutputFailure::none;
    if (s.error != NOT_FOUND) return OutputFailure::host_refused;
    const std::wstring path = win32::api_path(path_in(s.dir_fd, host));
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return GetLastError() == ERROR_ALREADY_EXISTS ? OutputFailure::none : host_refused(s);
    note_made(s, host);
    made = true;
    if (SetFileAttributesW(path.c_str(), win32::windows_attributes(attributes & ~ATTR_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY)))
        return OutputFailure::none;
    s.error = int(GetLastError());
    return OutputFailure::host_refused;
}

const char* OutputTree::error_text() const {
    switch (state_.error) {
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

const char* output_failure_text(OutputFailure failure, const OutputTree& tree) {
    switch (failure) {
    case OutputFailure::link_in_path: return "a symbolic link stands in its path";
    case OutputFailure::file_in_path: return "a file stands where a directory is needed";
    case OutputFailure::directory_in_way: return "a directory stands at its name";
    case OutputFailure::read_only: return "the file there is read-only";
    default: return tree.error_text();
    }
}

}  // namespace dos
