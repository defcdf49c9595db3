// Extraction (x, e), printing (p) and testing (t) of the current entry,
// and restoring stored directories for x.
#pragma once
#include <functional>
#include <memory>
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
void extract_entry(ArchiveRun& run);   // x, e, p
void test_entry(ArchiveRun& run);      // t
void restore_directory(ArchiveRun& run, const DirectoryRecord& dir);  // x

// x and e on a worker thread: extract_entry split in two, each part
// writing the lines extract_entry writes at that point. Only for entries
// without host attributes, and never with the overwrite prompt.
struct PendingExtraction {
    FileHeader header;
    std::string target;  // as shown
    std::string rel;     // relative to the destination
    std::unique_ptr<dos::OutputTree> out;  // the target's directory, open
    bool judged = false;  // it won against a link waiting at its target
};
// In order, at the entry's data: the name policy, then the directories
// of the target opened (the missing ones made, as one thread makes them).
// A link of an earlier entry still waiting at the target is judged here,
// in order, under the overwrite mode (see judged).
// True when the rest is left to write_extraction, false when the entry
// was dealt with (reported, data passed over). before_look is given the
// target, relative to the destination, before anything is looked at
// there.
bool prepare_extraction(ArchiveRun& run, PendingExtraction& p,
                        const std::function<void(const std::string& rel)>& before_look);
// Anywhere, through worker_run (its archive at the entry's data): what
// stands at the target looked at, the file written and put in place, and
// the result line.
void write_extraction(ArchiveRun& worker_run, PendingExtraction& p);

// An entry's data that cannot be decoded ends the run with error 30, one
// that cannot be read with error 5 naming the archive; other outcomes are
// returned.
EntryOutcome require_entry_read(EntryOutcome outcome, const char* archive_name);
