// The names one archive run works on: the selected names or patterns, the
// files they stand for, the skip patterns, and the indexes that find an
// entry again without a walk over the whole table. The archive run owns
// one (ArchiveRun::names); file selection (ops/Selection.h) fills it and
// answers from it, the commands empty its entries as they serve them.
// Relies on nothing but the standard library; the names come from the
// command line, list files and directory searches and are untrusted text.
#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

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
    // Keeping host attributes, the commands that read an archive: names
    // entry (0-based) -> the exact host name typed for it, when its DOS
    // form only stands in for characters code page 437 lacks; such an
    // entry selects by the exact names of the entries' host blocks.
    std::map<std::size_t, std::string> exact_patterns;

    // For a and u: stored form of each names entry -> indices (1-based) of
    // the entries that would be stored under it, in table order.
    std::unordered_map<std::string, std::vector<std::size_t>> stored_forms;
    bool stored_forms_built = false;
    // names entry -> index of its first occurrence, so that a repeated
    // name is found without comparing it with every entry; indexed_names
    // is how many entries it covers (entries added behind the selection's
    // back make it rebuild the index).
    std::unordered_map<std::string, std::size_t> name_index;
    std::size_t indexed_names = 0;
    // List files being read, outermost first.
    std::vector<std::string> open_lists;
};
