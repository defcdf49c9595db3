// The run's own files: the archive being read, the temporary archive being
// written, the list of added files, the archive lock, and putting a finished
// temporary archive in the old archive's place. Each temporary file carries
// an in-use mark; the clean-up deletes only files in use. Relies on
// dos/Dos.h for every file operation; nothing here reads untrusted data
// except the lock file's token, which is only compared.
#pragma once
#include <string>

#include "dos/Dos.h"

constexpr const char* TEMP_ARCHIVE_NAME = "$AKIT$AK.VAK";
constexpr const char* ADDED_LIST_NAME = "$AK$$KA$.LST";
constexpr const char* ARCHIVE_LIST_NAME = "$AK$$KA$.LS2";

dos::File& archive_stream();
dos::File& temp_archive_stream();
dos::File& added_list_stream();

// True from the temporary archive's creation until it is put in place or
// deleted.
bool temp_archive_in_use();

// Ends the run with error 3 ("Can't write", naming the temporary archive)
// unless ok.
void require_temp_write(bool ok);

// Creates the temporary archive or the list of added files in the work
// directory (error 10 when that fails).
void create_temp_archive();
void create_added_list();
// Reopens the list of added files for reading; false when that fails.
bool reopen_added_list();

// Takes the update lock of the archive for the rest of the run; a second
// updater of the same archive waits here until the first has finished.
void lock_archive(const std::string& archive_name);
void unlock_archive();

// Completes the temporary archive (trailer, end byte, committed to disk) and
// puts it in the archive's place in one atomic step, unless a break came
// in meanwhile.
void install_temp_archive(const std::string& archive_name);

// True for a path that names the archive being updated or one of the run's
// own files (temporary files, the lock), which are never added to it.
bool is_run_file(const std::string& path);

// End of every run: deletes the temporary files in use, closes the archive,
// releases the lock.
void run_cleanup();
