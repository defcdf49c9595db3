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
#include "format/HostBlock.h"
#include "ops/ArchiveRun.h"

// Adding a file is one pipeline of three stages, the same with workers
// or without: prepare_add decides on the main thread (the file opened,
// its stored name claimed, whether it replaces an entry), pack_pending_add
// does the work wherever it runs (the data packed, or stored when packing
// does not pay, into an EntryOutput) and write_pending_add finishes in
// order on the main thread (the entry and its host block written into the
// temporary archive, then the result line, the file noted). Each stage
// writes the lines one thread writes at that point, so a run shows the
// same lines whoever does the work. Without workers add_file runs the three in a row, the data
// written straight into the temporary archive; with them ParallelRun hands
// the middle one to a worker, the data kept in an entry buffer.

// Where the work stage writes an entry's data.
class EntryOutput : public ByteOutput {
public:
    // Forgets what was written: the data is written again from its start.
    virtual void restart() = 0;
    // In order: the entry, header h and then its data, ends up at the
    // temporary archive's position, which is left after it.
    virtual void place(dos::File& temp, const FileHeader& h) = 0;
    // In order: nothing of the entry stays in the temporary archive.
    virtual void discard(dos::File& temp) = 0;
};

// The data written straight into the temporary archive, after room for
// the header (h, as it will be long): for the work done on the main thread.
class TempEntryOutput final : public EntryOutput {
public:
    TempEntryOutput(dos::File& temp, const FileHeader& h);
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override;
    void restart() override;
    void place(dos::File& temp, const FileHeader& h) override;
    void discard(dos::File& temp) override;

private:
    dos::File& temp_;
    std::uint64_t header_pos_ = 0;
    std::uint64_t data_pos_ = 0;
};

class EntryBuffer;
// The data kept in an entry buffer until the entry's turn: for the work
// done on a worker.
class BufferedEntryOutput final : public EntryOutput {
public:
    explicit BufferedEntryOutput(EntryBuffer& buffer) : buffer_(buffer) {}
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override;
    void restart() override;
    void place(dos::File& temp, const FileHeader& h) override;
    void discard(dos::File&) override {}

private:
    EntryBuffer& buffer_;
};

// One file on its way through the stages.
struct PendingAdd {
    std::string path;        // as the run shows and stores it
    std::string source;      // the path read, as the host names it
    dos::File input;         // not opened for a link stored as a link
    std::optional<dos::FileVersion> version;  // the input as opened
    FileHeader header;       // method, sizes and CRC set once packed
    std::uint32_t size = 0;  // as measured when opened
    // Host attributes kept: the block written after the entry; for a link
    // stored as a link, its text, which is the entry's data.
    std::optional<HostAttributes> host;
    bool link = false;
    std::string link_text;
    bool complete = false;   // the data was read through
    // The result line, made by the work stage and written by the finish
    // (keeping host attributes, the exact host name follows it).
    std::string result_line;
    // Without host attributes: what the entry will not give back of the
    // file, found by the work stage, counted for the run in its finish.
    DosViewLosses lost;
    // What the data can come to at most (the stream is never longer than
    // the input: packing that does not pay stores it).
    std::uint64_t data_bound() const { return link ? link_text.size() : size; }
};

// Main thread, in order: reads what the entry records of the file at
// source besides its data, opens it and claims its stored name (replace:
// the current header is the old entry the file replaces, whose name it
// keeps when host attributes are kept); false
// (reported where it is an error) when it is not to be added. A file whose
// stored name another file of the run took already is refused (and
// counted as an error); the same file met again under that name is passed
// over. Untrusted: the file's size (beyond 32 bits it is refused) and the
// length of its stored name.
bool prepare_add(ArchiveRun& run, const std::string& path, const std::string& source, bool replace,
                 PendingAdd& add);
// Anywhere: packs (or stores) the data into out, with the progress lines,
// and closes the input.
void pack_pending_add(const RunSettings& s, RunEngines& engines, PendingAdd& add, EntryOutput& out);
// Main thread, in order: puts the entry and its host block into the
// temporary archive, shows its result line once they are written (a
// failed write ends the run first) and notes the file added (note_added);
// false when it was dropped (its input could not be read through):
// nothing of it stays.
bool write_pending_add(ArchiveRun& run, PendingAdd& add, EntryOutput& out);

// The three stages in a row on the main thread: writes the file at source
// as a new entry at the temporary archive's end (see prepare_add for path
// and replace), which becomes the current header; a replaced entry's data
// is passed over. Returns false when the file is not added; nothing of it
// stays in the temporary archive and the caller still owns the old entry,
// positioned at its data.
bool add_file(ArchiveRun& run, const std::string& path, const std::string& source, bool replace);

// The line for a file that cannot be read: "ADD: Can't open NAME!" (name as
// the run shows it), followed on the same line by the name as typed or
// found (shown, code page 437) and the host's reason, where they add
// anything: "ADD: Can't open A.TXT! (a.txt: No such file or directory)".
std::string cant_open_line(std::string name, std::string shown, const std::string& why);

// Keeps a file added in this run for moving and for the archive
// attributes (see ArchiveRun::added_files), with its version as it was
// read.
void note_added(ArchiveRun& run, const std::string& name, const std::string& source,
                const std::optional<dos::FileVersion>& version);

// A directory block for a names entry ending in DIR_ENTRY_MARK, in the
// same two steps: prepare_directory_block decides on the main thread (the
// directory's stamp and attributes, its stored name, its DOS name of its
// own when host attributes are kept; false, reported, when its name does
// not fit), write_pending_directory writes it in order. source: the
// directory's path as the host names it.
struct PendingDirectoryBlock {
    DirectoryRecord record;
    std::optional<HostAttributes> host;
};
bool prepare_directory_block(ArchiveRun& run, const std::string& entry, const std::string& source,
                             PendingDirectoryBlock& dir);
void write_pending_directory(ArchiveRun& run, const PendingDirectoryBlock& dir);
// Both in a row.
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
