// Extraction (x, e), printing (p) and testing (t) of the current entry,
// and restoring stored directories for x.
#pragma once
#include "format/archive_format.h"
#include "ops/ArchiveRun.h"

// True for methods 0..4; otherwise reports "Unknown method: ", passes over
// packed_size bytes and returns false.
bool check_method(ArchiveRun& run, int method, std::uint32_t packed_size);
void extract_entry(ArchiveRun& run);   // x, e, p
void test_entry(ArchiveRun& run);      // t
void restore_directory(ArchiveRun& run, const DirectoryRecord& dir);  // x
