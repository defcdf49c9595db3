// Internal to dos/: the system side of dos::File and of exact host paths.
// File.cpp holds the stream's buffering, its cursor and the loops that
// draw unique names and take a lock, HostFiles.cpp what is common to exact
// host paths; the calls made of the system for them are declared here (or
// in HostFiles.h) and defined once a system (FileHost.cpp, and its
// Windows twin in win32/).
//
// Relies on the descriptors of the layer (on Windows, C runtime
// descriptors of file handles). Host paths come from host_path (names
// from callers or archives); contents are data, never interpreted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/Dos.h"

namespace dos::detail {
// Whether File treats the open descriptor as a stream (FileStream.cpp).
bool descriptor_is_stream(int fd);
}  // namespace dos::detail

namespace dos::detail::file_host {

// Opens the file dos_path names in the given mode (writable: it is to be
// written, so a read-only file is refused); host: its host path. -1 when
// it cannot be opened, is a directory, or (read_regular) is no plain file;
// error then holds the reason (see error_text). found, when given: what
// the open found (see OpenFound), for a stream that reads the file.
struct OpenFound {
    std::optional<FileVersion> version;  // where the open looked at the file
    // The descriptor was left non-blocking (opened so as not to wait for
    // a FIFO): make_blocking before its first read.
    bool nonblocking = false;
};
int open_file(const char* dos_path, File::Mode mode, bool writable, std::string& host, int& error,
              OpenFound* found = nullptr);
// Lets reads of the descriptor wait again (see OpenFound).
bool make_blocking(int fd);
// The reason of a failed open as the system words it; NOT_PLAIN_FILE for
// a name that leads to something other than a plain file.
constexpr int NOT_PLAIN_FILE = -1;
std::string error_text(int error);
// The system's code of the last failed read or write on this thread.
int last_error();
// Whether a failure's code says the path leads to nothing (no such name,
// or a file where a directory was needed), as against a path that names
// something the system would not read (too long, no permission, ...).
bool names_nothing(int error);
// A descriptor of its own on standard input (output: standard output),
// binary; -1 when there is none, error as for open_file.
int open_standard(bool output, int& error);
// True when the open descriptor is read or written only in order (a pipe,
// a FIFO, a character device, a socket), never positioned.
bool is_stream_fd(int fd);

// The next bytes, at most n: their count, 0 at the end, -1 on failure.
long long read_some(int fd, void* bytes, std::size_t n);
// Up to n bytes at pos, the descriptor's position left where it stands:
// their count, 0 at the end, -1 on failure.
long long read_some_at(int fd, void* bytes, std::size_t n, std::uint64_t pos);
// Writes some of n bytes: their count, 0 or less on failure.
long long write_some(int fd, const void* bytes, std::size_t n);
// Writes all n bytes at pos, the descriptor's position left where it
// stands; false on failure (last_error tells why).
bool write_at(int fd, std::uint64_t pos, const void* bytes, std::size_t n);
// After a failed read or write: a signal cut it short before it moved
// anything, and it is to be repeated.
bool interrupted();
bool seek_to(int fd, std::uint64_t pos);
bool truncate_at(int fd, std::uint64_t pos);
bool size_of(int fd, std::uint64_t& size);
// DOS attributes, stamp and size of the open file (dot_name: its name
// begins with '.', which hides it).
bool info_of(int fd, bool dot_name, std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size);
bool identity_of(int fd, FileIdentity& id);
bool version_of(int fd, FileVersion& v);
// The permission bits (07777) where the system keeps them (has_mode),
// and whether host, the path fd was opened by, is a symbolic link to it;
// info_of's attributes and stamp besides them, from one look at the open
// file.
bool info_and_details_of(int fd, bool dot_name, const std::string& host, std::uint8_t& attributes, DosDateTime& when,
                         bool& has_mode, std::uint16_t& mode, bool& through_link);
// The version of what stands at the host path; follow: a final link is
// followed to what it leads to.
bool version_at(const std::string& host, bool follow, FileVersion& v);
// Whether this user may write the existing file at the host path (links
// followed).
bool writable_at(const std::string& host);
// The identity of what stands at the host path, a final link not followed.
bool identity_at(const std::string& host, FileIdentity& id);
bool sync_fd(int fd);
int close_fd(int fd);  // 0 when it closed cleanly
// Gives the file execute permission wherever it has read permission (less
// the creation mask), where the system keeps such a thing.
bool make_executable(int fd);

// Random numbers no other process can foresee, for unique names.
void random_numbers(unsigned* values, int n);
// Creates a new file at host (never following a link there) and locks it
// without waiting; taken: the name exists already.
int create_unique_file(const std::string& host, bool& taken);
// Creates a new file at host and waits for its lock.
int create_locked_file(const std::string& host);
// Opens the plain file at host (never a link) and waits for its lock; held:
// the identity of what was opened. -1 with missing set when nothing is
// there, and error as for open_file.
int open_locked_file(const std::string& host, FileIdentity& held, bool& missing, int& error);

// Opens the plain file at an exact host path for reading, a link at its
// final name not followed; -1 when it is anything else, with error as for
// open_file.
int open_exact_file(const std::string& host_path, int& error, OpenFound* found = nullptr);
// Every name in the directory at the host path, "." and ".." among them
// where the system lists them, in the order read.
bool read_names(const std::string& host_dir, std::vector<std::string>& names);

}  // namespace dos::detail::file_host
