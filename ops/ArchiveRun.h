// The state of one archive run that the driver owns and hands to the
// command handlers: the archive being read, the temporary archive being
// written, the current record, the counts and the run's engines; and the
// state the runs of one program learn as they go, kept apart from the
// settings, which stay as parsed.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "dos/OutputTree.h"
#include "console/RecordFaults.h"
#include "format/archive_format.h"
#include "ops/Engines.h"
#include "ops/HostRun.h"
#include "ops/Listing.h"
#include "ops/NameTable.h"
#include "ops/RunSettings.h"

struct CommandRow;
class ParallelRun;

// Carried from one archive run to the next of a wildcard run.
struct RunState {
    // An overwrite prompt was answered "all": every later file is
    // overwritten without asking, as with -o1.
    bool overwrite_all = false;
    // x and e: an existing directory named as the last argument, taken as
    // the destination when no switch or trailing separator gave one.
    std::string directory_destination;
    // Some pattern of the program run held a wildcard, or the default
    // "*.*" was used: a walk then never ends early on served names.
    bool wildcard_selection = false;

    std::uint8_t overwrite_mode(const RunSettings& s) const { return overwrite_all ? 1 : s.overwrite_mode; }
};

struct ArchiveRun {
    const RunSettings* settings = nullptr;  // as parsed for this run
    // The command's row; a u without an archive to read runs as a.
    const CommandRow* command = nullptr;
    RunState* state = nullptr;
    std::string archive_name;           // full name as the user sees it
    dos::File* archive = nullptr;       // the archive being read, if open
    dos::File* temp = nullptr;          // the TempArchive, while rewriting
    FileHeader header;                  // the current record
    RecordOptions record_options{.faults = &fatal_record_faults()};
    std::uint64_t first_record_offset = 0;
    std::uint32_t entry_count = 0;      // entries acted on
    std::unique_ptr<dos::OutputTree> output;  // x, e: where files are written
    // Every stored name written in this run, with the file it was read
    // from, so that no second file takes a name already given out.
    struct StoredFile {
        std::string source;             // the path read, as the host names it
        dos::FileIdentity identity;
    };
    std::map<std::string, StoredFile> stored_files;
    std::set<std::string> removed_prefixes;  // reported once each
    RunEngines engines;
    // The files added in this run, for moving and for the archive
    // attributes: the name shown, the path read (the file moved) and the
    // file's version when it was opened to be read (none when the host
    // could not tell), which it must still have to be removed.
    struct AddedFile {
        std::string name;
        std::string source;
        std::optional<dos::FileVersion> version;
    };
    std::vector<AddedFile> added_files;

    // The overwrite mode in force: the o switch's, or 1 once a prompt was
    // answered "all" (in this run or an earlier one of the program).
    std::uint8_t overwrite_mode(const RunSettings& s) const { return state ? state->overwrite_mode(s) : s.overwrite_mode; }
    // Where x and e write: the destination given, else the directory
    // taken from the last argument.
    const std::string& dest_dir(const RunSettings& s) const {
        return state && !state->directory_destination.empty() ? state->directory_destination : s.dest_dir;
    }
    void note_overwrite_answer(std::uint8_t mode) {
        if (mode == 1 && state) state->overwrite_all = true;
    }
    // Host attributes: see ops/HostEntries.h.
    HostRun host;
    // The names this run selects (ops/Selection.h).
    NameTable names;
    ArchiveListing listing;

    bool wildcard_selection() const { return state && state->wildcard_selection; }
    void note_wildcard() {
        if (state) state->wildcard_selection = true;
    }
    // The run's workers, when it has more than one (ops/ParallelRun.h);
    // destroyed first, so every entry handed on is finished or removed
    // while the rest of the run still stands.
    std::shared_ptr<ParallelRun> parallel;
};
