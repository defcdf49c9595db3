// Internal to the DOS services layer (and its tests): how DOS names become
// host paths and how host names become DOS names. Every file of dos/ that
// takes a name from a caller turns it into a host path here first.
//
// Relies on POSIX directory reading. The DOS paths come from callers and
// may come from archives (untrusted): they are only split and looked up,
// never interpreted beyond the drive prefix and the separators.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "dos/Dos.h"

struct stat;

namespace dos::detail {

// Turns a DOS path into a host path, resolving each component without
// regard to case: an exact match first, else the first case-insensitive
// match in byte order of the host names, else the component as given (so
// creating reuses a name that differs only in case). False for an empty
// path, a drive other than C:, or a name with no host form.
bool host_path(const char* dos_path, std::string& host);

// host_path for a name drawn to be made new (File::create_unique): while
// a NameListingScope lives on the thread, each of its components is
// looked up in the scope's listing of its directory rather than by
// reading the directory again.
bool host_path_of_new_name(const char* dos_path, std::string& host);

// The DOS path with each component in its host form, unresolved: what
// host_path gives whenever this names an existing file. False where
// host_path is false.
bool literal_host_path(const char* dos_path, std::string& host);

// The smallest host name in the open directory dir_fd (in byte order)
// whose DOS form equals dos_name upper-cased; empty when none does. Reads
// the whole directory.
std::string case_match_at(int dir_fd, const std::string& dos_name);

// The host directory that holds host path (its parent), "." for a bare name.
std::string parent_of(const std::string& host);

// The final component of a host path.
const char* host_base_name(const std::string& host);

// A host file name as DOS shows it (upper case). False when the name
// cannot be written as a DOS name (see the definition for the rules).
bool dos_form_of_host_name(const char* host_name, std::string& dos_name);

// A DOS name component as the host file system stores it.
bool host_form_of_dos_name(const char* dos_name, std::string& host_name);

// The DOS attributes of an existing host file whose stat is st.
std::uint8_t host_attributes(const std::string& host, const struct stat& st);
// The same for an open file; dot_name: its name begins with '.'.
std::uint8_t open_file_attributes(int fd, bool dot_name, const struct stat& st);

// Sets the attributes of an open file (or directory) as set_attributes
// does by name: the stored bits first, read-only last.
bool set_open_file_attributes(int fd, bool dot_name, std::uint8_t attributes);
// The same for a regular file just made by this program (so no stored
// bits yet), given the permissions it is to have besides read-only.
bool set_new_file_attributes(int fd, bool dot_name, std::uint8_t attributes, mode_t mode);
// Sets an open file's modification time to a DOS time.
bool set_open_file_time(int fd, DosDateTime when);

// The upper case of one byte of a DOS name.
std::uint8_t upper_dos_char(std::uint8_t c);

// DOS date and time words for a host time (local time), clamped to the
// DOS range; and back (false when the words name no representable time).
DosDateTime dos_time_from_host(long long seconds);
bool host_time_from_dos(DosDateTime when, long long& seconds);

// Country data from a locale's date format, time format and radix text.
CountryInfo country_from_formats(const char* date_format, const char* time_format,
                                 const char* radix);

// Flushes pending standard output before console text, so that a screen
// or a log of both shows them in the order they were written.
void flush_stdout_before_console();

// True once a break signal was counted (install_break_signals).
bool break_signalled();

// Makes a write past the file-size limit fail instead of ending the
// process (once per process).
void ignore_file_size_signal();

// Writes all n bytes to descriptor fd, retrying interrupted writes; gives
// up silently on a failure, since there is nowhere left to report it.
void write_all(int fd, const char* bytes, std::size_t n);

// Before text on standard error: when the console is no terminal (so it
// shares standard error), writes out the console line shown so far; with
// end_line, a line that shows anything is ended first, on a terminal that
// standard error shares too, so that the text starts a line of its own.
void flush_console_line(bool end_line);
// Before other text on the terminal (standard output, or standard error):
// the passing figure (console_set_passing) taken off the screen.
void take_off_passing();

// The UTF-8 form of n code page 437 bytes.
std::string utf8_of_cp437(const char* bytes, std::size_t n);
// The same for text shown to people: control characters that could steer
// the terminal (all but BEL, BS, TAB, LF and CR) become '?'.
std::string terminal_form_of_cp437(const char* bytes, std::size_t n);

}  // namespace dos::detail
