// The commands as a table: one row per command letter, saying what the
// update driver does for it (whether it writes a new archive, creates one,
// adds files, reads names, what becomes of comments, labels, directories
// and envelopes) and the handlers of its file entries. The driver asks
// the row, never the letter. Relies on ops/ArchiveRun.h for the run the
// handlers work on; the letter comes from the parsed command word.
#pragma once
#include <cstddef>
#include <string>

#include "ops/ArchiveRun.h"

// What a command does with a comment block of the archive it reads.
enum class CommentAction { show, copy, skip };

// Whether a command's entries may go to worker threads, and what keeps
// them on the one thread: the overwrite prompt (it waits for an answer
// entry by entry).
enum class ParallelWork { none, always, unless_asking_first };

struct CommandRow {
    char letter = 0;
    bool rewrites = false;       // writes a new archive through the temporary archive
    bool creates = false;        // a missing (or empty) archive is a new one
    bool adds_files = false;     // names are files to add; entries are matched by stored name
    bool reads_names = false;    // the switches are parsed and the file names collected
    bool selects_all_by_default = false; // no names given: every entry
    bool names_required = false; // usage is shown when no name follows the archive
    bool lists = false;          // a listing: labels and directories are shown
    bool verbose = false;        // the long listing
    bool verifies_envelope = false;
    bool restores_directories = false;
    bool checks_directories = false;  // t: a sound stored directory the names select is tested
    bool restores_host_attributes = false;  // an entry's host block gives its exact name, mode and time
    bool deletes_label = false;  // with the $ switch the label is the entry acted on
    bool data_on_stdout = false; // standard output carries entry data only
    bool takes_destination = false; // the first argument ending in a separator is where files go
    bool makes_self_extractor = false;
    bool writes_comment = false; // the new archive begins with the comment given
    bool repairs = false;        // with -r and no names: written again without its damage
    // Keeping host attributes, an old entry whose path a newer file of the
    // run holds in another kind (see host_entry_replaced_in_kind) is dropped.
    bool drops_replaced_kinds = false;
    // Writes a new archive that needs nothing of an old one, so it may go
    // to a stream (standard output, a FIFO, a device).
    bool writes_to_stream = false;
    CommentAction comments = CommentAction::skip;
    // A file entry that the command selects (k: its names entry) and one
    // that it does not.
    void (*selected)(ArchiveRun& run, std::size_t k) = nullptr;
    void (*not_selected)(ArchiveRun& run) = nullptr;
    // The walk ends once every plain name was served.
    bool ends_when_served = false;
    // The command this one runs as when its archive does not exist (0: none;
    // the run fails unless the command creates one).
    char without_archive = 0;
    // The command a path switch turns this one into (0: it stays): paths
    // as stored (p0, and the subdirectory switches), full paths (p2, p4),
    // names only (p3).
    char with_stored_paths = 0;
    char with_full_paths = 0;
    char with_names_only = 0;
    // Extraction writes each entry under the final component of its name.
    bool extracts_names_only = false;
    // p0 makes this listing the brief one, with totals.
    bool brief_with_stored_paths = false;
    // Whether -j may put the entries on workers (never with -k).
    ParallelWork parallel = ParallelWork::none;
};

// Copies the entry h, header and data, from the archive's position to the
// temporary archive's (a kept entry of a rewriting command).
void copy_entry_record(ArchiveRun& run, const FileHeader& h);

// Every command letter; each has a row.
constexpr const char* COMMAND_LETTERS = "AXUDPLVTESC";

// The row of a command letter. A letter without a row is a fault of the
// program: it stops with a logic error naming the letter, never with a guess.
const CommandRow& command_row(char letter);
// The row of a letter, or null when the letter is no command.
const CommandRow* find_command_row(char letter);
