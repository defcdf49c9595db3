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
};

// What stands at host_path, its final link not followed.
bool host_stat(const std::string& host_path, HostStat& out);
// The text of the symbolic link at host_path.
bool host_link_text(const std::string& host_path, std::string& text);
// The names in the directory host_dir (not "." and ".."), in byte order.
bool host_directory_names(const std::string& host_dir, std::vector<std::string>& names);
// The host path that the DOS path names (resolved as every DOS name is).
bool host_path_of(const char* dos_path, std::string& host);
// A host name as a DOS name: code page 437, upper case, each character
// that has no form there or cannot stand in a DOS name written as '_'.
std::string dos_name_with_substitutes(const char* host_name);
// Removes the file or link at host_path (not a directory, not a read-only file).
bool remove_host_file(const std::string& host_path);

// Whether the run may give files any owner bits (it runs as root), and the
// process's file-creation mask.
bool running_as_root();
std::uint16_t creation_mask();

}  // namespace dos
