// File selection: the table of names a run works on, the skip patterns,
// list files, the one pattern rule (match_pattern) that selects both files on
// disk and archive entries, and the capture of a drive's volume label.
// Relies on dos/Dos.h for directory search and files, and on RunSettings
// for the path mode, separators and filters. Untrusted inputs: the file
// patterns and list files given by the user, and the stored names of archive
// entries that are matched against them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "format/archive_format.h"
#include "ops/ArchiveRun.h"

// Marks a names entry that stands for a directory to be stored.
constexpr char DIR_ENTRY_MARK = '|';

// Every function here works on the names of the run it is given
// (ArchiveRun::names) and reads the run's settings; a pattern holding a
// wildcard is noted in the run's RunState.

// The path to read for names entry k (1-based).
const std::string& source_of(ArchiveRun& run, std::size_t k);

// Fills the name table (or, in list-file mode, the list of added files) from
// every non-empty argument after the command word. search: a and u, which
// look the patterns up on disk. host_arguments (may be null): the same
// arguments as the host gave them; keeping host attributes, one that names
// a host file exactly but has characters without a code page 437 form
// (which its DOS form holds as '?') takes that file alone.
void collect_patterns(ArchiveRun& run, bool search, int argc, char** argv,
                      const std::vector<std::string>* host_arguments = nullptr);
// Searches the disk for one pattern (or reads a list file "@NAME") and takes
// what it finds.
void scan_pattern(ArchiveRun& run, const std::string& pattern);
// Appends name + suffix unless an equal entry exists; false only when a
// list file named by "@" cannot be opened.
bool add_name(ArchiveRun& run, const std::string& name, const char* suffix);
// Called by the switch parser for every skip switch.
bool add_skip_pattern(ArchiveRun& run, const char* pattern);

// The pattern rule: path-mode cut of the pattern, its directory part as a
// prefix of the name, then the DOS wildcard rule on the final component.
bool match_pattern(const RunSettings& s, const char* pattern, const char* name);
// True when a file found on disk under prefix is taken by the filters.
bool passes_filters(ArchiveRun& run, const std::string& prefix, const dos::FindResult& found);
// Where names typed without wildcards select by exact host names: reads
// the exact names of the archive's entries in one pass, once in a run
// (the archive, the current header and its block are back as they were
// after it), so that an entry matched only without regard to case is
// passed over wherever an entry of its path in the case typed exists,
// before it or after it. Selection calls it when that first decides.
void learn_exact_paths(ArchiveRun& run);
// 1-based index of the first names entry that selects the entry, 0 for none.
std::size_t find_matching_pattern(ArchiveRun& run, const FileHeader& entry);
bool is_skipped(ArchiveRun& run, const FileHeader& entry);

// a and u: the index of the names entry whose stored form is exactly the
// given stored name (directories: the stored path followed by
// DIR_ENTRY_MARK), 0 for none.
std::size_t find_same_file(ArchiveRun& run, const char* stored_name);

// a and u keeping host attributes: the index of the names entry whose file
// is stored under the exact host path host_stored (a directory: followed
// by DIR_ENTRY_MARK), 0 for none.
std::size_t find_same_host_file(ArchiveRun& run, const std::string& host_stored);

// u keeping host attributes: whether the old entry of these host
// attributes (a file, link or stored directory) cannot stand beside a
// names entry still to be stored, one disk being unable to hold both, and
// that names entry's file changed after the old one was stored: a file at
// one of its leading directories, or, for a file entry, a file below it or
// a directory stored at its path. Such an entry is what the tree no
// longer holds; keeping it would make x restore the old entry and refuse
// the new one.
bool host_entry_replaced_in_kind(ArchiveRun& run, const HostAttributes& old);

// The list of added files in list-file mode (opened by the driver): for
// each, the name it is stored under (upper case, normalised; a directory
// followed by DIR_ENTRY_MARK) and its path as the host names it, each
// ended by a NUL byte (a host name may hold a line end).
void append_added_list(const std::string& name, const std::string& source);
bool read_added_list(std::string& name, std::string& source);

// The last line of an adding run. Keeping host attributes: when its
// searches left out links or special files (each named as it was met),
// how many. Without them: what the run's files lose (see
// ops/DosViewLosses.h), when anything.
void report_left_out_count(const ArchiveRun& run);

// Writes a volume label block for the drive of the run to the temporary
// archive.
void capture_volume_label(ArchiveRun& run);
