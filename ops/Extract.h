// Extraction (x, e), printing (p) and testing (t) of the current entry,
// as the stages of the run's pipeline, and restoring stored directories
// for x.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dos/OutputTree.h"
#include "format/ExtractPolicy.h"
#include "format/archive_format.h"
#include "ops/ArchiveRun.h"
#include "unpack/EntryReader.h"

// Writes "Unknown method: " and the method number to standard error.
void report_unknown_method(int method);
// Writes "Can't create NAME: WHY" to standard error, for a target that
// could not be written. Callers count it as an error.
void report_unwritable_target(const char* shown_name, const char* why);
// Writes "Skipping NAME: " and the reason the extraction policy gives for
// its verdict to standard error. Callers decide whether it counts as an
// error.
void report_refused_target(const char* stored_name, TargetVerdict verdict);
// The work of t on thread's current entry, its archive at the entry's data
// (on a worker, that worker's job and stream): the data read and checked,
// the result line. t has nothing to decide before it.
void test_entry(const RunJob& job, RunThread& thread);
// Whether the run's names ask for the stored directory: none were given
// (the whole archive), or one of them matches its path as a file's stored
// name would be matched.
bool names_select_directory(const ArchiveRun& run, const DirectoryRecord& dir);
// x: a stored directory made (or kept), on the main thread, in order with
// the decisions about the entries; before_look is given the directory,
// relative to the destination, before anything is looked at there.
void restore_directory(ArchiveRun& run, const DirectoryRecord& dir,
                       const std::function<void(const std::string& rel)>& before_look);

// One entry of x, e or p, in three stages whatever the number of workers
// (ops/ParallelRun.h runs them): prepare_extraction decides on the main
// thread, write_extraction does the work (on a worker, or right after on
// the main thread when the run has none), finish_extraction ends it on the
// main thread in archive order. Each stage writes the lines one thread
// writes at that point, so the lines come out the same wherever the work
// runs.
struct PendingExtraction {
    FileHeader header;
    // The entry's host attributes, when they give its exact name (never a
    // directory's).
    std::optional<HostAttributes> host;
    bool to_stdout = false;       // p: the data goes to standard output
    std::size_t clear_width = 0;  // p: the progress width blanked after it
    std::string target;  // as shown
    std::string rel;     // relative to the destination
    // The tree the target is written through, its directory open: the
    // run's own on the main thread, else out, split off from it. A file
    // begun in the run's own tree is removed should the program end on a
    // fatal error; the owner of out removes its own.
    dos::OutputTree* tree = nullptr;
    std::unique_ptr<dos::OutputTree> out;
    bool judged = false;  // it won against a link waiting at its target
    // The overwrite mode in force when the entry was taken; the prompt (2)
    // only ever comes on the main thread.
    std::uint8_t overwrite_mode = 0;
    // Set by the work: the prompt was answered "all", which the run keeps
    // once the entry is finished.
    bool answered_all = false;
    // An entry without host attributes: its DOS time as the host keeps
    // times, worked out on the main thread.
    dos::HostStamp dos_stamp;
    // A link entry read sound: made once every file is written.
    std::optional<HostRun::PendingLink> link;
};
// In order, at the entry's data: the name policy, then the directories
// of the target opened (the missing ones made, as one thread makes them).
// A link of an earlier entry still waiting at the target is judged here,
// in order, under the overwrite mode (see judged).
// True when the rest is left to write_extraction, false when the entry
// was dealt with (reported, data passed over). before_look is given the
// target, relative to the destination, before anything is looked at
// there, and before any waiting link is judged. for_worker: the target
// is handed to a tree of its own (p.out) for another thread.
bool prepare_extraction(ArchiveRun& run, PendingExtraction& p, bool for_worker,
                        const std::function<void(const std::string& rel)>& before_look);
// Anywhere, with the run's job and the thread's own stream (its archive at
// the entry's data, left right after it): p, what stands at the target
// looked at, the file written and put in place (or the link read), and the
// result line. No state of the main thread's run is within its reach.
void write_extraction(const RunJob& job, RunThread& thread, PendingExtraction& p);
// In order on the main thread, after write_extraction: a prompt answered
// "all" and a link read are kept in run (the link to be made at the end).
void finish_extraction(ArchiveRun& run, PendingExtraction& p);

// An entry's data that cannot be decoded ends the run with error 30, one
// that cannot be read with error 5 naming the archive; other outcomes are
// returned.
EntryOutcome require_entry_read(EntryOutcome outcome, const char* archive_name);
