// dos::File on Windows: a buffered binary stream over one file handle
// (held through a C runtime descriptor, so that the stream's layout is the
// same on every host), with one buffer that holds either read-ahead or
// pending writes; files of a new unique name, and files held under an
// exclusive lock.
//
// Relies on CreateFileW, ReadFile/WriteFile/SetFilePointerEx and
// LockFileEx. File contents are data, not interpreted here; the names
// come from callers and go through host_path.
#define _CRT_RAND_S
#include <io.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

// The buffer of a stream nobody sized: large enough that per-call costs
// vanish against the copy, small enough to keep many files open cheaply.
constexpr std::size_t DEFAULT_BUFFER_SIZE = 8192;
// What set_buffer_size(0) asks for: the least that still batches the
// byte-at-a-time readers.
constexpr std::size_t SMALL_BUFFER_SIZE = 512;
// The most one ReadFile or WriteFile call moves.
constexpr std::size_t MAX_TRANSFER = 1u << 30;

// Every handle is shared for reading, writing and deleting, as a DOS
// program's files were: another program may read an archive being
// listed; a file's removal or rename by this layer never waits on it.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

long long read_handle(int fd, void* buf, std::size_t n) {
    DWORD got = 0;
    if (!ReadFile(win32::handle_of(fd), buf, DWORD(std::min(n, MAX_TRANSFER)), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return got;
}

long long write_handle(int fd, const void* buf, std::size_t n) {
    DWORD put = 0;
    if (!WriteFile(win32::handle_of(fd), buf, DWORD(std::min(n, MAX_TRANSFER)), &put, nullptr)) return -1;
    return put;
}

bool seek_handle(int fd, std::uint64_t pos) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    return SetFilePointerEx(win32::handle_of(fd), to, nullptr, FILE_BEGIN) != 0;
}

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

// The identity of what stands at host, a final link not followed.
bool identity_at(const std::string& host, FileIdentity& id) {
    const HANDLE h = create(host, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ok;
}

}  // namespace

// Windows has no signal for writes past a size limit: a failed write
// comes back as a failed write already.
void detail::ignore_file_size_signal() {}

File::~File() {
    close();
    delete[] buf_;
}

bool File::is_open() const { return fd_ >= 0; }

namespace {

// What each mode asks of CreateFileW.
struct OpenRequest {
    DWORD access, disposition;
    bool writable, disk_only;
};

}  // namespace

bool File::open_host(const char* dos_path, int mode, bool) {
    static constexpr OpenRequest REQUESTS[] = {
        {GENERIC_READ, OPEN_EXISTING, false, false},                  // read
        {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, true, false},  // create
        {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, true, false},  // update
        {GENERIC_READ, OPEN_EXISTING, false, true},                   // read_regular
    };
    const OpenRequest& request = REQUESTS[mode];
    close();
    error_ = false;
    std::string host;
    if (!detail::host_path(dos_path, host)) return false;
    if (request.writable && is_read_only_file(host)) return false;
    HANDLE h = create(host, request.access, request.disposition, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    // A directory never opens as a file; a device or pipe only where the
    // mode allows one.
    bool usable = !request.disk_only || win32::is_disk_file(h);
    if (usable && win32::is_disk_file(h))
        usable = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!usable) {
        CloseHandle(h);
        return false;
    }
    const int fd = win32::descriptor_of(h);
    if (fd < 0) return false;
    adopt(fd, host);
    return true;
}

// Takes over an opened descriptor as the stream's file, at offset 0.
void File::adopt(int fd, const std::string& host) {
    fd_ = fd;
    base_ = pos_ = len_ = 0;
    dirty_ = false;
    dot_name_ = detail::host_base_name(host)[0] == '.';
}

bool File::open(const char* dos_path, Mode mode) { return open_host(dos_path, static_cast<int>(mode), false); }

// Names drawn per attempt: a clash with another file is rare, so running
// out of them means the directory holds nothing but our names or that
// creating files there fails for another reason.
constexpr int UNIQUE_NAME_ATTEMPTS = 64;
constexpr int RANDOM_CHARACTERS = 5;

bool File::create_unique(const std::string& dos_dir, const char* prefix, const char* extension,
                         std::string& dos_path) {
    close();
    error_ = false;
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The system's random numbers: names nobody can guess ahead.
    const auto random = [] {
        unsigned value = 0;
        rand_s(&value);
        return value;
    };
    for (int attempt = 0; attempt < UNIQUE_NAME_ATTEMPTS; ++attempt) {
        std::string name = dos_dir + prefix;
        for (int i = 0; i < RANDOM_CHARACTERS; ++i) name += ALPHABET[random() % (sizeof ALPHABET - 1)];
        name += extension;
        std::string host;
        if (!detail::host_path(name.c_str(), host)) return false;
        // CREATE_NEW: only a name that did not exist, never a link there.
        const HANDLE h = create(host, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        if (!lock_file(h, LOCKFILE_FAIL_IMMEDIATELY)) {
            CloseHandle(h);
            DeleteFileW(win32::api_path(host).c_str());
            return false;
        }
        const int fd = win32::descriptor_of(h);
        if (fd < 0) return false;
        adopt(fd, host);
        dos_path = name;
        return true;
    }
    return false;
}

namespace {

// Each repeat means another process replaced the file just as this one
// locked it; far more of them can only mean the name is being replaced
// behind the program's back without end.
constexpr int LOCK_ATTEMPTS = 1000;

}  // namespace

File::LockResult File::open_locked(const char* dos_path) {
    close();
    error_ = false;
    std::string host;
    if (!detail::host_path(dos_path, host)) return LockResult::refused;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const HANDLE h = create(host, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? LockResult::missing : LockResult::refused;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!win32::is_disk_file(h) || !GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !lock_file(h, 0)) {
            CloseHandle(h);
            return LockResult::refused;
        }
        const FileIdentity held{info.dwVolumeSerialNumber,
                                (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
        FileIdentity now;
        if (identity_at(host, now) && now == held) {
            const int fd = win32::descriptor_of(h);
            if (fd < 0) return LockResult::refused;
            adopt(fd, host);
            return LockResult::locked;
        }
        CloseHandle(h);
    }
    return LockResult::refused;
}

bool File::create_locked(const char* dos_path) {
    close();
    error_ = false;
    std::string host;
    if (!detail::host_path(dos_path, host)) return false;
    const HANDLE h = create(host, GENERIC_READ, CREATE_NEW, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!lock_file(h, 0)) {
        CloseHandle(h);
        DeleteFileW(win32::api_path(host).c_str());
        return false;
    }
    const int fd = win32::descriptor_of(h);
    if (fd < 0) return false;
    adopt(fd, host);
    return true;
}

bool File::still_named(const char* dos_path) {
    std::string host;
    FileIdentity held, now;
    return fd_ >= 0 && identity(held) && detail::host_path(dos_path, host) && identity_at(host, now) && now == held;
}

bool File::truncate_here() {
    return flush() && seek_handle(fd_, tell()) && SetEndOfFile(win32::handle_of(fd_)) != 0;
}

bool File::ensure_buffer() {
    if (buf_) return true;
    std::size_t cap = wanted_cap_ ? wanted_cap_ : DEFAULT_BUFFER_SIZE;
    buf_ = new (std::nothrow) std::uint8_t[cap];
    if (!buf_) {
        error_ = true;
        return false;
    }
    cap_ = cap;
    return true;
}

bool File::fill() {
    if (!ensure_buffer()) return false;
    base_ += len_;
    pos_ = len_ = 0;
    const long long r = read_handle(fd_, buf_, cap_);
    if (r < 0) error_ = true;
    if (r <= 0) return false;
    len_ = static_cast<std::size_t>(r);
    return true;
}

int File::read_byte_slow() {
    if (fd_ < 0 || (dirty_ && !flush()) || !fill()) return -1;
    return buf_[pos_++];
}

std::size_t File::read(std::uint8_t* buf, std::size_t n) {
    if (fd_ < 0 || (dirty_ && !flush())) return 0;
    std::size_t done = 0;
    while (done < n) {
        if (pos_ < len_) {
            std::size_t take = std::min(len_ - pos_, n - done);
            std::memcpy(buf + done, buf_ + pos_, take);
            pos_ += take;
            done += take;
        } else if (n - done >= cap_ && buf_) {
            // A large request bypasses the buffer.
            base_ += len_;
            pos_ = len_ = 0;
            const long long r = read_handle(fd_, buf + done, n - done);
            if (r < 0) error_ = true;
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
            base_ += static_cast<std::uint64_t>(r);
        } else if (!fill()) {
            break;
        }
    }
    return done;
}

bool File::write_all(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const long long r = write_handle(fd_, bytes, n);
        if (r <= 0) {
            error_ = true;
            return false;
        }
        bytes += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool File::start_writing() {
    if (!ensure_buffer()) return false;
    if (pos_ != len_ && !reposition(base_ + pos_)) return false;  // drop unread read-ahead
    base_ += pos_;
    pos_ = len_ = dirty_end_ = 0;
    dirty_ = true;
    return true;
}

bool File::write_pending() {
    bool ok = write_all(buf_, dirty_end_);
    // After a seek back within the pending bytes the cursor is not at
    // their end: the descriptor must follow it.
    if (ok && pos_ != dirty_end_) ok = seek_handle(fd_, base_ + pos_);
    if (!ok) error_ = true;
    base_ += pos_;
    pos_ = dirty_end_ = 0;
    return ok;
}

std::size_t File::write(const std::uint8_t* buf, std::size_t n) {
    if (fd_ < 0 || (!dirty_ && !start_writing())) return 0;
    if (pos_ + n <= cap_) {
        std::memcpy(buf_ + pos_, buf, n);
        pos_ += n;
        dirty_end_ = std::max(dirty_end_, pos_);
        return n;
    }
    if (!write_pending()) return 0;
    if (n >= cap_) {
        if (!write_all(buf, n)) return 0;
        base_ += n;
        return n;
    }
    std::memcpy(buf_, buf, n);
    pos_ = dirty_end_ = n;
    return n;
}

bool File::flush() {
    if (fd_ < 0 || !dirty_) return fd_ >= 0;
    bool ok = write_pending();
    dirty_ = false;
    return ok;
}

bool File::reposition(std::uint64_t pos) {
    if (!seek_handle(fd_, pos)) return false;
    base_ = pos;
    pos_ = len_ = 0;
    return true;
}

bool File::seek(std::uint64_t pos) {
    if (fd_ < 0) return false;
    // Within the read-ahead, or within the pending writes (a header written
    // over its placeholder costs no write of its own).
    const std::size_t held = dirty_ ? dirty_end_ : len_;
    if (pos >= base_ && pos - base_ <= held) {
        pos_ = static_cast<std::size_t>(pos - base_);
        return true;
    }
    return flush() && reposition(pos);
}

bool File::skip(std::uint64_t n) { return seek(tell() + n); }

std::uint64_t File::tell() const { return base_ + pos_; }

std::uint64_t File::length() {
    LARGE_INTEGER length;
    if (fd_ < 0 || !GetFileSizeEx(win32::handle_of(fd_), &length)) return 0;
    std::uint64_t size = static_cast<std::uint64_t>(length.QuadPart);
    return dirty_ ? std::max(size, base_ + dirty_end_) : size;
}

bool File::get_info(std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (fd_ < 0 || !GetFileInformationByHandle(win32::handle_of(fd_), &info)) return false;
    attributes = win32::dos_attributes(info.dwFileAttributes);
    when = win32::dos_stamp(info.ftLastWriteTime);
    size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (dirty_) size = std::max(size, base_ + dirty_end_);
    return true;
}

bool File::identity(FileIdentity& id) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (fd_ < 0 || !GetFileInformationByHandle(win32::handle_of(fd_), &info)) return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool File::at_end() {
    if (fd_ < 0) return true;
    if (pos_ < len_) return false;
    if (dirty_) return tell() >= length();
    return !fill();
}

bool File::sync() { return flush() && FlushFileBuffers(win32::handle_of(fd_)) != 0; }

bool File::error() const { return error_; }

bool File::close() {
    if (fd_ < 0) return true;
    bool ok = flush();
    if (_close(fd_) != 0) ok = false;
    fd_ = -1;
    base_ = pos_ = len_ = dirty_end_ = 0;
    dirty_ = false;
    return ok && !error_;
}

void File::set_buffer_size(std::size_t bytes) {
    std::size_t wanted = bytes ? bytes : SMALL_BUFFER_SIZE;
    if (buf_ && cap_ != wanted && fd_ >= 0) {
        // Keep the position: write what is pending, forget the read-ahead.
        if (dirty_) flush();
        else if (pos_ != len_) reposition(base_ + pos_);
        base_ += pos_;
        pos_ = len_ = 0;
    }
    if (cap_ != wanted) {
        delete[] buf_;
        buf_ = nullptr;
        cap_ = 0;
    }
    wanted_cap_ = wanted;
}

bool File::make_executable() {
    // Windows runs a program by its extension: nothing to give.
    return fd_ >= 0;
}

}  // namespace dos
