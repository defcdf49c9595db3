// The state of one archive run that the driver owns and hands to the
// command handlers: what a job of the run needs and may not change apart
// from what the main thread alone keeps (the temporary archive being
// written, the names, the counts, the answers); and the state the runs of
// one program learn as they go, kept apart from the settings, which stay
// as parsed.
#pragma once
#include <atomic>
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
#include "console/RunProgress.h"
#include "format/archive_format.h"
#include "ops/DosViewLosses.h"
#include "ops/Engines.h"
#include "ops/HostRun.h"
#include "ops/Listing.h"
#include "ops/NameTable.h"
#include "ops/RunSettings.h"

struct CommandRow;
class EntryBufferPool;
class HeldEntry;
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

// What a job of an archive run needs and may not change: the settings,
// the command's row, the archive's name and how its records are read,
// fixed once the run has opened its archive and settled its command,
// before any entry is handed on. The work stages take it const; a worker
// holds its own copy (RunJob::ForWorker) and none of the main thread's
// run state.
struct RunJob {
    const RunSettings* settings = nullptr;  // as parsed for this run
    // The command's row; a u without an archive to read runs as a.
    const CommandRow* command = nullptr;
    std::string archive_name;           // full name as the user sees it
    // The name a worker opens the archive by: archive_name, or, once the
    // archive is open, that name with its last component as the host
    // stores it, so that each worker's open finds the file at once rather
    // than by reading its directory.
    std::string open_name;
    RecordOptions record_options{.faults = &fatal_record_faults()};
    // With -r: the entries found damaged (a wrong CRC, a stream that cannot
    // be decoded), counted by whichever thread reads them; one count for
    // the main thread's run and its workers'.
    std::shared_ptr<std::atomic<std::uint32_t>> damaged_entries = std::make_shared<std::atomic<std::uint32_t>>(0);

    RunJob() = default;
    RunJob(const RunJob&) = delete;
    RunJob& operator=(const RunJob&) = delete;
    // A worker's job: the settings, command, archive name and record
    // options of run (its records named by its own copy of the name).
    struct ForWorker {};
    RunJob(const RunJob& run, ForWorker)
        : settings(run.settings), command(run.command), archive_name(run.archive_name), open_name(run.open_name),
          record_options(run.record_options), damaged_entries(run.damaged_entries) {
        record_options.archive_name = archive_name.c_str();
    }
};

// What each thread that works on entries has of its own: its stream on
// the archive, the entry it works on and its engines. The main thread's
// run has one; each worker has another.
struct RunThread {
    dos::File* archive = nullptr;       // the archive being read, if open
    FileHeader header;                  // the current record
    RunEngines engines;
    // The current entry's data when it was read off a stream archive
    // ahead of its use (ops/HeldEntry.h): read there, not in archive.
    std::shared_ptr<HeldEntry> held;

    RunThread() = default;
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;
};

// The main thread's run: its job and its thread's stream, entry and
// engines, and the state of the run that only the main thread reads and
// changes (the temporary archive, the names, the counts, the answers, what
// was added and kept). No work stage takes it.
struct ArchiveRun : RunJob, RunThread {
    ArchiveRun() = default;
    // state points into the run itself until the driver gives it the
    // program's: the run stays where it was made.
    ArchiveRun(ArchiveRun&&) = delete;

    // What the runs of one program carry from one to the next; a run of
    // its own when it is the only one (a test's).
    RunState own_state;
    RunState* state = &own_state;
    // The run's settings when the archive decided something of its own
    // (it holds host blocks, so the run keeps host attributes without -k);
    // settings then points here.
    std::optional<RunSettings> archive_settings;
    dos::File* temp = nullptr;          // the TempArchive, while rewriting
    // Reading a stream archive that may hold an envelope: what was read of
    // it from the first record on, digested (ops/Driver.cpp).
    std::shared_ptr<ByteOutput> stream_digest;
    // The memory pieces of the entries' data held off a stream
    // (ops/HeldEntry.h), shared by the run's entries.
    std::shared_ptr<EntryBufferPool> held_pieces;
    std::uint64_t first_record_offset = 0;
    std::uint64_t record_offset = 0;    // where the walk's current record begins
    std::uint32_t entry_count = 0;      // entries acted on
    // Directory blocks written by this run (new ones, or stored ones again
    // with their stamp of now): the new archive differs from the old one
    // even when no file was acted on.
    bool directories_written = false;
    // A stored directory that the names select was made or found standing
    // (x), or read sound (t): an archive of directories alone was
    // extracted or tested, a job done even with no file acted on.
    bool directories_done = false;
    std::unique_ptr<dos::OutputTree> output;  // x, e: where files are written
    // Every stored name written in this run, with the file it was read
    // from, so that no second file takes a name already given out.
    struct StoredFile {
        std::string source;             // the path read, as the host names it
        dos::FileIdentity identity;
    };
    std::map<std::string, StoredFile> stored_files;
    std::set<std::string> removed_prefixes;  // reported once each
    // Without host attributes: what the files added lose (counted on the
    // main thread, in order).
    DosViewLosses dos_view_losses;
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
    std::uint8_t overwrite_mode(const RunSettings& s) const { return state->overwrite_mode(s); }
    // Where x and e write: the destination given, else the directory
    // taken from the last argument.
    const std::string& dest_dir(const RunSettings& s) const {
        return !state->directory_destination.empty() ? state->directory_destination : s.dest_dir;
    }
    void note_overwrite_answer(std::uint8_t mode) {
        if (mode == 1) state->overwrite_all = true;
    }
    // The whole run's progress on a terminal: a, u and m count the names
    // dealt with, the others the entries and bytes of the archive gone
    // through.
    RunProgress progress;
    // Host attributes: see ops/HostEntries.h.
    HostRun host;
    // The names this run selects (ops/Selection.h).
    NameTable names;
    ArchiveListing listing;

    bool wildcard_selection() const { return state->wildcard_selection; }
    void note_wildcard() { state->wildcard_selection = true; }
    // The run's workers, when it has more than one (ops/ParallelRun.h);
    // destroyed first, so every entry handed on is finished or removed
    // while the rest of the run still stands.
    std::shared_ptr<ParallelRun> parallel;
};
