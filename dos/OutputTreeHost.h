// Internal to dos/: the system side of OutputTree. OutputTree.cpp holds
// the walk below the destination, the lookups by DOS name, the temporary
// names and every decision about what to write where; the few calls made
// of the system for it are declared here and defined once a system
// (OutputTreeHost.cpp, and its Windows twin in win32/).
//
// Relies on OutputTree.h's State. Names passed here are host name
// components already checked by OutputTree.cpp (from archives, so
// untrusted): each is used only inside the open directory it is given
// with, never as a path of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/OutputTree.h"

namespace dos::detail::output_host {

// The system's error codes that the shared part sets or tests.
extern const int not_found;     // nothing at the name (nor its directories)
extern const int invalid_name;  // a DOS name with no host form
extern const int is_directory;  // a directory where a file is wanted

// What stands at a name in an open directory, a final link not followed.
// (The kinds a target may be have TargetKind's values.)
enum class EntryKind : std::uint8_t {
    regular = std::uint8_t(TargetKind::regular),
    special = std::uint8_t(TargetKind::special),
    directory = std::uint8_t(TargetKind::directory),
    link,
};
// (Filled only by entry_at.)
struct Entry {
    EntryKind kind;
    bool read_only;       // a regular file that may not be written
    std::uint16_t mode;   // permission bits (where the system has them)
    std::uint64_t time;   // modification time, as the system keeps it
    std::uint64_t device; // identity, where the lookup gives it
    std::uint64_t inode;
};

// The error of the system call that failed last; whether it says the
// name was taken.
int last_error();
bool name_taken(int error);
// Why a call failed, as text of its own (workers ask at the same time).
std::string error_text(int error);

// A file made here: the permissions a new file gets.
std::uint16_t new_file_mode();

// Descriptors of files and directories.
int close_descriptor(int fd);  // 0 when it closed cleanly
int duplicate_descriptor(int fd);
bool directory_key(int fd, DirectoryKey& key);
// The identity of the file at a host path (links followed).
bool file_identity(const std::string& host, std::uint64_t& device, std::uint64_t& inode);

// The destination the user named, its links followed (error: not_found
// when it is missing); making it and its missing parents.
int open_destination(const std::string& host, int& error);
void make_destination(const std::string& host);

// Zero when a host name component may be written as it is, else the error
// that refuses it.
int name_problem(const std::string& name);
// What stands at name in the directory dir_fd; on failure error says why.
bool entry_at(int dir_fd, const std::string& name, Entry& entry, int& error);
DosDateTime dos_time_of(const Entry& entry);
// True when the entry found at s.name in s.dir_fd is the protected file.
bool is_protected(const OutputTree::State& s, const Entry& entry);
// Makes the directory name in dir_fd; false with last_error() when not.
bool make_directory_at(int dir_fd, const std::string& name);
// Opens the directory name in dir_fd without following a link. On
// failure: failure says what stood there, error (when 0) why.
int open_directory_at(int dir_fd, const std::string& name, OutputFailure& failure, int& error);
// Gives a directory made now the DOS attributes; false with error set.
bool set_new_directory_attributes(int dir_fd, const std::string& name, std::uint8_t attributes, int& error);
// Gives the existing directory name the stamp.
OutputFailure stamp_directory_at(OutputTree::State& s, const std::string& name, const HostStamp& stamp);

// The temporary file: a new file without a name in s.dir_fd (-1 where
// the system or the file system has none), or a new file under name
// (-1, taken set, when something stands there).
int open_unnamed(OutputTree::State& s);
int create_temp(int dir_fd, const std::string& name, bool& taken);
// Writes to the temporary file, if one is open; s.error says why not all.
std::size_t write_temp(OutputTree::State& s, const std::uint8_t* bytes, std::size_t n);
// Gives the open temporary file its attributes, permissions and time (or
// those of s.host_stamp instead, when s.stamped; clears s.stamped).
void settle_temp(OutputTree::State& s, std::uint8_t attributes, DosDateTime when);
// Links an unnamed temporary file straight under the new target's name;
// false when it is to be put in place by name instead, else true with the
// outcome in result (on failure the file is gone).
bool linked_in_place(OutputTree::State& s, OutputFailure& result);
// Gives the unnamed temporary file a temporary name (s.temp).
bool name_unnamed(OutputTree::State& s);
// Renames the closed temporary file over the target's name (a new
// target's name must still be free where the system can tell).
bool put_in_place(OutputTree::State& s);
// Puts the closed temporary file under name, never over what stands there.
bool put_beside(OutputTree::State& s, const std::string& name);
// Removes the file name in dir_fd.
void remove_at(int dir_fd, const std::string& name);
// Puts a symbolic link holding text at the resolved target.
OutputFailure make_link_at(OutputTree::State& s, const std::string& text, const HostStamp& stamp);

// From the shared part, for the system side.
std::string next_temp_name(OutputTree::State& s);
void note_made(OutputTree::State& s, const std::string& host_name);
void remove_temp(OutputTree::State& s);
void release_pending(OutputTree::State& s);
OutputFailure host_refused(OutputTree::State& s);

}  // namespace dos::detail::output_host
