// Files named by exact host paths, for runs that keep host attributes:
// what a path is without following a final link (kind, permission bits,
// time to the nanosecond, DOS stamp), a link's text, a directory's names,
// and the DOS name a host name gets when it has to have one.
//
// Host paths here are the bytes the host file system uses ('/' between
// components, UTF-8 on this host), not DOS names: nothing is looked up
// without regard to case. They come from the user's own tree (searching,
// adding); names from archives never come here (extraction goes through
// OutputTree). Relies on lstat/readlink/opendir.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dos/Dos.h"

namespace dos {

enum class HostFileKind : std::uint8_t { missing, regular, directory, symlink, other };

struct HostStat {
    HostFileKind kind = HostFileKind::missing;
    std::uint16_t mode = 0;          // permission bits, 07777
    std::int64_t seconds = 0;        // modification time since 1970
    std::uint32_t nanoseconds = 0;
    std::uint64_t size = 0;
    DosDateTime when;                // the same time as DOS keeps it
    std::uint8_t attributes = 0;     // DOS attributes
    UnstoredKind other_kind = UnstoredKind::device;  // kind other: which it is
};

// What stands at host_path, its final link not followed.
bool host_stat(const std::string& host_path, HostStat& out);
// Why host_stat fails for host_path as the system words it ("File name
// too long"); "" when it does not fail or nothing stands there.
std::string host_stat_failure(const std::string& host_path);
// The version of what stands at host_path (a link itself, not what it
// leads to).
bool host_file_version(const std::string& host_path, FileVersion& v);
// The text of the symbolic link at host_path.
bool host_link_text(const std::string& host_path, std::string& text);
// The names in the directory host_dir (not "." and ".."), in byte order.
// False when they cannot be read; why, when given, then holds the
// system's reason if a directory stands there ("Permission denied"), and
// stays empty when there is none.
bool host_directory_names(const std::string& host_dir, std::vector<std::string>& names, std::string* why = nullptr);
// The host path that the DOS path names (resolved as every DOS name is).
bool host_path_of(const char* dos_path, std::string& host);
// A host name as a DOS name: code page 437, upper case, each character
// that has no form there or cannot stand in a DOS name written as '_'.
std::string dos_name_with_substitutes(const char* host_name);
// Removes the file or link at host_path (not a directory, not a read-only file).
bool remove_host_file(const std::string& host_path);

// The DOS attributes of what stands at host_path, and setting them, its
// final link not followed: a link holds no bits of its own (it reads as
// archive alone, and only that can be set on it), so nothing is ever
// changed through one.
bool get_host_attributes(const std::string& host_path, std::uint8_t& attributes);
bool set_host_attributes(const std::string& host_path, std::uint8_t attributes);

// The current directory as the host names it: absolute, '/' before each
// component, no drive ("/" for the root). False when it cannot be read.
bool host_current_directory(std::string& out);
// Whether c separates the components of a host path ('/', and on hosts
// whose names cannot hold it, '\\' too), and how many characters of
// host_path name a drive (none on hosts without drives).
bool is_host_separator(char c);
std::size_t host_drive_length(const std::string& host_path);

// Whether the run may give files any owner bits (it runs as root), and the
// process's file-creation mask.
bool running_as_root();
std::uint16_t creation_mask();
// The permission bits extraction gives a file of an entry without host
// attributes: what the creation mask leaves of read and write for all,
// the owner's write bit dropped for a read-only entry.
std::uint16_t dos_view_permissions(bool read_only);
// The same for a directory of such an entry: all that the creation mask
// leaves.
std::uint16_t dos_view_directory_permissions();
// Whether a host modification time (seconds since 1970) lies in the range
// of a DOS stamp (1980 to 2107, local time), so that it is not clamped.
bool host_time_fits_dos(std::int64_t seconds);

}  // namespace dos
