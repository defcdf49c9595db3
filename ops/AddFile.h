// Adding one file or one directory to the temporary archive: the entry's
// header (stored name in the form of the path mode, date, time,
// attributes), its data stored or packed, and the result line. Relies on
// dos/Dos.h for the input file and its details, on the temporary archive of
// the run and on RunSettings. Untrusted: the file's contents, size and name
// (a name too long for the format or a size beyond 32 bits is refused).
#pragma once
#include <cstdint>
#include <string>

#include "dos/Dos.h"
#include "ops/ArchiveRun.h"

// Writes the file at path as a new entry at the temporary archive's end.
// replace: the current header is an old entry of the archive, positioned at
// its data, which is passed over once the new entry is certain to be
// written. Returns false when the file cannot be opened, cannot be
// described by an entry or cannot be read through; nothing of it stays in
// the temporary archive and the caller still owns the old entry, positioned
// at its data.
bool add_file(ArchiveRun& run, const std::string& path, bool replace);

// Writes a directory block for a names entry ending in DIR_ENTRY_MARK.
void write_directory_block(ArchiveRun& run, const std::string& entry);

// The name under which the run stores path (path mode, drive rule).
std::string stored_name_for(const std::string& path);
// path made absolute, with "." and ".." resolved: drive, separator, the
// components. False when the current directory cannot be read.
bool make_full_path(const std::string& path, std::string& full);
// True when the extension of path (its point and exactly three characters)
// is in the copy-extension list, so the file is stored without packing.
bool is_copy_extension(const std::string& path, const std::string& copy_extensions);
