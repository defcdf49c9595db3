// Extraction (x, e), printing (p) and testing (t) of the current entry,
// and restoring stored directories for x.
#pragma once
#include "format/archive_format.h"
#include "ops/ArchiveRun.h"
#include "unpack/EntryReader.h"

// Writes "Unknown method: " and the method number to standard error.
void report_unknown_method(int method);
void extract_entry(ArchiveRun& run);   // x, e, p
void test_entry(ArchiveRun& run);      // t
void restore_directory(ArchiveRun& run, const DirectoryRecord& dir);  // x

// An entry's data that cannot be decoded ends the run with error 30, one
// that cannot be read with error 5 naming the archive; other outcomes are
// returned.
EntryOutcome require_entry_read(EntryOutcome outcome, const char* archive_name);
