// Adding one file or one directory to the temporary archive: the entry's
// header (stored name in the form of the path mode, date, time,
// attributes), its data stored or packed, and the result line. Relies on
// dos/Dos.h for the input file and its details, on the temporary archive of
// the run and on RunSettings. Untrusted: the file's contents, size and name
// (a name too long for the format or a size beyond 32 bits is refused).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "dos/Dos.h"
#include "ops/ArchiveRun.h"

// Writes the file at source as a new entry at the temporary archive's end;
// path is its name as the run shows and stores it (upper case, normalised).
// replace: the current header is an old entry of the archive, positioned at
// its data, which is passed over once the new entry is certain to be
// written. Returns false when the file cannot be opened, cannot be
// described by an entry or cannot be read through; nothing of it stays in
// the temporary archive and the caller still owns the old entry, positioned
// at its data. A file whose stored name another file of the run took
// already is refused (and counted as an error); the same file met again
// under that name is passed over. A file added is noted for moving and
// the archive attributes (note_added).
bool add_file(ArchiveRun& run, const std::string& path, const std::string& source, bool replace);

// The line for a file that cannot be read: "ADD: Can't open NAME!" (name as
// the run shows it), followed on the same line by the name as typed or
// found (shown, code page 437) and the host's reason, where they add
// anything: "ADD: Can't open A.TXT! (a.txt: No such file or directory)".
std::string cant_open_line(std::string name, std::string shown, const std::string& why);

// Adding a new file with its data packed on a worker thread: the steps
// of add_file split in three, each writing the lines add_file writes at
// that point. Only for new entries without host attributes.
struct PendingAdd {
    std::string path;
    std::string source;      // the path read, as the host names it
    dos::File input;
    std::optional<dos::FileVersion> version;  // the input as opened
    FileHeader header;       // method, sizes and CRC set once packed
    std::uint32_t size = 0;  // as measured when opened
    bool complete = false;   // the input was read through
    const RunSettings* settings = nullptr;  // the run's, set by prepare_add
};
class EntryBuffer;
// In order: opens the file and claims its stored name; false when it is
// not to be added (reported).
bool prepare_add(ArchiveRun& run, const std::string& path, const std::string& source, PendingAdd& add);
// Anywhere: packs (or stores) the data into out, with the progress and
// result lines.
void pack_pending_add(RunEngines& engines, PendingAdd& add, EntryBuffer& out);
// In order: writes the entry into the temporary archive and notes the
// file added; false when it was dropped (its input could not be read
// through).
bool write_pending_add(ArchiveRun& run, PendingAdd& add, EntryBuffer& out);

// Keeps a file added in this run for moving and for the archive
// attributes (see ArchiveRun::added_files), with its version as it was
// read.
void note_added(ArchiveRun& run, const std::string& name, const std::string& source,
                const std::optional<dos::FileVersion>& version);

// Writes a directory block for a names entry ending in DIR_ENTRY_MARK;
// source: the directory's path as the host names it.
void write_directory_block(ArchiveRun& run, const std::string& entry, const std::string& source);

// path with "." components and repeated separators removed (the first
// separator of a run kept); a drive and a leading separator stay.
std::string normalised_path(const std::string& path);

// The name under which the run stores path (path mode, drive rule). Every
// stored name can be extracted: except in the full-path mode, a leading
// separator and everything up to a ".." component are removed; removed
// gets what was taken away.
std::string stored_name_for(const RunSettings& s, const std::string& path, std::string* removed = nullptr);
// The exact host path stored beside that name when host attributes are
// kept: source (a host path) in the same path mode, its components as the
// host names them ('/' between them), never with a drive. The full-path
// mode starts from the current directory as the host names it.
std::string host_stored_name_for(const RunSettings& s, const std::string& source);
// True when the extension of path (its point and exactly three characters)
// is in the copy-extension list, so the file is stored without packing.
bool is_copy_extension(const std::string& path, const std::string& copy_extensions);
