// The names one archive run works on: the selected names or patterns, the
// files they stand for, the skip patterns, and the indexes that find an
// entry again without a walk over the whole table. The archive run owns
// one (ArchiveRun::names); file selection (ops/Selection.h) fills it and
// answers from it, the commands empty its entries as they serve them.
// Relies on the standard library and on dos/Dos.h for the kinds of files
// found; the names come from the command line, list files and directory
// searches and are untrusted text.
#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/Dos.h"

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
    // Links and special files the searches left out and reported, by the
    // path shown.
    std::set<std::string> left_out_reported;
    // Keeping host attributes: the host form under which each names entry
    // would be stored -> its index (1-based); built on first use.
    std::map<std::string, std::vector<std::size_t>> host_forms;
    // The host forms by the key they share with the older form of exact
    // paths (ops/HostEntries.h), built on first use.
    std::map<std::string, std::vector<std::string>> older_host_forms;
    // A name typed without wildcards, keeping host attributes: it selects
    // the entries whose exact host name it is; one that it matches only
    // without regard to case is taken when no entry of the archive (no
    // file of its directory) has that path in the case typed.
    struct ExactName {
        std::string typed;  // the host's form of the name as typed
        // Its DOS form holds a '?' for each character that code page 437
        // lacks: the exact name alone selects.
        bool alone = false;
        // The folded paths of the archive's entries whose exact name it is
        // (read in one pass over the archive, when that first decides a
        // selection: learn_exact_paths).
        std::set<std::string> exact_paths;
    };
    // names entry (0-based) ->
    std::map<std::size_t, ExactName> exact_names;
    // skip pattern (0-based) ->
    std::map<std::size_t, ExactName> exact_skips;
    bool exact_paths_read = false;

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
    // a and u: what the names of a list file lead to (path as the search
    // looks it up -> its kind), looked up for many names at once before
    // they are taken in order; each is used once, by the first look at it.
    std::unordered_map<std::string, dos::FileKind> kinds_found;
};
