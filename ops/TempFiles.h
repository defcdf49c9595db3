// The run's own files: the archive being read, the temporary archive being
// written, the list of added files, the archive lock, and putting a finished
// temporary archive in the old archive's place. Each run file carries an
// in-use mark; the clean-up deletes only files in use, which are files this
// run created itself. Relies on dos/Dos.h for every file operation; nothing
// here reads untrusted data (the archive name comes from the command line
// and is only looked up).
#pragma once
#include <memory>
#include <string>

#include "dos/Dos.h"
#include "ops/RunSettings.h"

dos::File& archive_stream();

// Where an archive's name leads: a file, or a stream read or written once
// and in order: standard input or output ("-" and the host's names for
// them) or a FIFO or character device named. A stream never gets an
// extension, is never locked, rewritten or put in place.
enum class ArchivePlace { file, standard_stream, named_stream };
ArchivePlace archive_place(const std::string& archive_name);
inline bool is_stream_archive(const std::string& archive_name) {
    return archive_place(archive_name) != ArchivePlace::file;
}
// Opens the stream archive_name names for reading into archive_stream();
// ends the run with error 7 when it cannot be read (standard output named,
// standard input on a terminal, a stream that does not open).
void open_stream_archive(const std::string& archive_name);
// The temporary archive of a run that writes to a stream is that stream:
// written in order as the entries are finished, nothing of it ever read
// back or moved. Ends the run with error 11 when it cannot be written
// (standard input named, standard output on a terminal).
void open_output_stream(const RunSettings& s, const std::string& archive_name);
dos::File& temp_archive_stream();
dos::File& added_list_stream();

// True from the temporary archive's creation until it is put in place or
// deleted.
bool temp_archive_in_use();

// Ends the run with error 3 ("Can't write", naming the temporary archive)
// unless ok.
void require_temp_write(bool ok);

// Creates the temporary archive or the list of added files under a new
// name in the run's work directory: the -w directory when one is given,
// else the archive's own directory when it takes new files, else the
// current directory (error 10, naming the directory, when that fails).
void create_temp_archive(const RunSettings& s);
void create_added_list(const RunSettings& s);
// Reopens the list of added files for reading; false when that fails.
bool reopen_added_list();
// What messages call the list of added files.
const std::string& added_list_path();

// Takes the update lock of the archive for the rest of the run; a second
// updater of the same archive waits here until the first has finished.
// With may_create, a missing archive is locked by creating it as an empty
// file, which becomes the new archive or is removed at the end.
void lock_archive(const RunSettings& s, const std::string& archive_name, bool may_create);
void unlock_archive();

// The archive's name for the message of a failed open, followed by the
// system's reason where it gave one ("ARC.VAK: Permission denied").
std::string named_with_reason(const std::string& archive_name, const std::string& reason);

// Completes the temporary archive (trailer, end byte, committed to disk) and
// puts it in the archive's place, unless a break came in meanwhile. On a
// stream it is ended and flushed.
void install_temp_archive(const std::string& archive_name);
// A run writing to a stream that acted on no entry: as for a file, no
// archive comes out, unless some of it went out already (more records
// than its buffer holds), which is then ended as an archive must be.
void end_unused_output_stream();

// True for a path that names the archive being updated or a run file of
// this or another run, which are never added to an archive.
bool is_run_file(const std::string& path);
// Whether the file at host_path (as the host names it) is the archive of
// the run, or the one it replaces, under its own name by another path
// (through a linked directory), which no spelling of the path shows.
bool is_archive_file(const std::string& host_path);

// End of every run: deletes the run files in use, closes the archive,
// releases the lock.
void run_cleanup();

// The run files are one record of the process, which the exit routines
// clean up. While a RunFilesScope lives, the runs of the thread that made
// it have a record of their own instead, cleaned up when it ends
// (whatever way the run ended), so that runs on several threads at once
// do not share their files.
struct RunFiles;
class RunFilesScope {
public:
    RunFilesScope();
    ~RunFilesScope();
    RunFilesScope(const RunFilesScope&) = delete;
    RunFilesScope& operator=(const RunFilesScope&) = delete;

private:
    std::unique_ptr<RunFiles> files_;
    RunFiles* previous_;
};
