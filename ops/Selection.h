// File selection: the table of names a run works on, the skip patterns,
// list files, the one pattern rule (match_pattern) that selects both files on
// disk and archive entries, and the capture of a drive's volume label.
// Relies on dos/Dos.h for directory search and files, and on RunSettings
// for the path mode, separators and filters. Untrusted inputs: the file
// patterns and list files given by the user, and the stored names of archive
// entries that are matched against them.
#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "format/archive_format.h"
#include "ops/ArchiveRun.h"

// Marks a names entry that stands for a directory to be stored.
constexpr char DIR_ENTRY_MARK = '|';

struct NameTable {
    // Selected names or patterns in selection order; an emptied entry has
    // been dealt with and counts as absent.
    // Upper case; for a and u normalised (see normalised_path), so that one
    // file given several ways is found once. The tables grow as needed.
    std::vector<std::string> names;
    // a and u: the path of each names entry's file as the host names it
    // (the case it has on disk, or as typed), without DIR_ENTRY_MARK.
    std::vector<std::string> sources;
    std::vector<std::string> skip_patterns;
    // Entries in names, or in list-file mode the names written to the list.
    std::size_t name_count = 0;
    // A file pattern or list file was given, so no default selection applies.
    bool patterns_given = false;
    // The skip patterns apply: from the first x switch until a and u have
    // built their name list with them.
    bool skip_patterns_active = false;
    // Host names without a DOS form that were reported in this run.
    std::set<std::string> unnamed_reported;
    // Keeping host attributes: the host form under which each names entry
    // would be stored -> its index (1-based); built on first use.
    std::map<std::string, std::vector<std::size_t>> host_forms;
};

// The path to read for names entry k (1-based).
const std::string& source_of(std::size_t k);

NameTable& name_table();

// Set once any pattern holds a wildcard or the default "*.*" is used; never
// cleared during the program.
extern bool wildcard_selection;

// Fills the name table (or, in list-file mode, the list of added files) from
// every non-empty argument after the command word. search: a and u, which
// look the patterns up on disk.
void collect_patterns(bool search, int argc, char** argv);
// Searches the disk for one pattern (or reads a list file "@NAME") and takes
// what it finds.
void scan_pattern(const std::string& pattern);
// Appends name + suffix unless an equal entry exists; false only when a
// list file named by "@" cannot be opened.
bool add_name(const std::string& name, const char* suffix);
// Called by the switch parser for every skip switch.
bool add_skip_pattern(const char* pattern);

// The pattern rule: path-mode cut of the pattern, its directory part as a
// prefix of the name, then the DOS wildcard rule on the final component.
bool match_pattern(const char* pattern, const char* name);
// True when a file found on disk under prefix is taken by the filters.
bool passes_filters(const std::string& prefix, const dos::FindResult& found);
// 1-based index of the first names entry that selects the entry, 0 for none.
std::size_t find_matching_pattern(const FileHeader& entry);
bool is_skipped(const FileHeader& entry);

// a and u: the index of the names entry whose stored form is exactly the
// given stored name (directories: the stored path followed by
// DIR_ENTRY_MARK), 0 for none.
std::size_t find_same_file(const char* stored_name);

// a and u keeping host attributes: the index of the names entry whose file
// is stored under the exact host path host_stored (a directory: followed
// by DIR_ENTRY_MARK), 0 for none.
std::size_t find_same_host_file(const std::string& host_stored);

// The list of added files in list-file mode (opened by the driver).
void append_added_list(std::string name);
bool read_added_list(std::string& line);

// Reads one line (without its line end) from a text file; false at the end.
bool read_text_line(dos::File& file, std::string& line);

// Writes a volume label block for the drive of the run to the temporary
// archive.
void capture_volume_label(ArchiveRun& run);
