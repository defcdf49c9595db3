// The run's own files and the update lock (see TempFiles.h).
//
// Run files: the temporary archive, the list of added files and the copy
// made beside the archive each get a name of their own, drawn afresh and
// created only where no file or link stood ("$AK", five random characters,
// an extension), owner-only and locked. So two runs never share a run file,
// and no file planted at a run file's name is followed or overwritten.
//
// An existing archive is rewritten only when the user may write the file
// itself, as writing it in place would need: the directory's permission
// alone would let the rename replace a read-only archive.
//
// Locking: the lock is the archive file itself. Every run that rewrites an
// archive opens the file the archive name leads to (a link at the name is
// followed once, here, so that the archive is updated where it lies; the
// file itself is then opened without following links), waits for an
// exclusive lock on it and checks that the name still leads to the file it
// locked. The new archive replaces the old file by a rename while both are
// locked by this run (the temporary archive stays open and locked), so a
// waiter that wakes on the old file finds the name leading elsewhere and
// takes the lock again on the new file, where it waits for this run to end.
//
// A new archive has no file to lock yet. The run then creates it as an
// empty file (only where nothing stands) and locks that: a second run that
// creates the same archive finds the file and waits for it like any other
// updater. An empty file counts as a new archive for a, u and c, so a
// waiter that got the lock first (between the creation and the locking)
// or a file left behind by a killed run does no harm. The empty file
// becomes the archive when it is replaced; a run that adds nothing removes
// it again, as long as the name still leads to it. No other file is ever
// created, truncated or deleted in the archive's name.
//
// Putting the new archive in place: the finished temporary archive is
// committed to disk and renamed over the archive in one step, so there is
// never a moment without a complete archive. When the work directory lies
// on another file system, it is copied into a run file beside the archive,
// committed, and that copy is renamed. When the archive's directory takes
// no new files at all, the new archive is copied into the archive file
// itself and committed; the run says so, since that step is not atomic.
#include "ops/TempFiles.h"

#include <algorithm>

#include <cstring>

#include "ops/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/CopyBuffer.h"
#include "format/archive_format.h"
#include "dos/PathNames.h"
#include "ops/Driver.h"

namespace {

constexpr const char* RUN_FILE_PREFIX = "$AK";
constexpr const char* TEMP_ARCHIVE_EXTENSION = ".VAK";
constexpr const char* ADDED_LIST_EXTENSION = ".LST";
constexpr const char* COPY_EXTENSION = ".$$$";
// The temporary archive's buffer, at least: it is written in order, by
// one thread, entry after entry, and a run of many small entries hands the
// system one write for many of them.
constexpr std::size_t TEMP_ARCHIVE_BUFFER = 256u << 10;
// Creating a missing archive races with other runs creating or replacing
// it; each failed round means one of them got there first.
constexpr int CREATE_ATTEMPTS = 100;

}  // namespace

// A file of the run's own: its stream, its path and its in-use mark. A file
// is in use from its creation until it is deleted or put in place; the
// clean-up deletes only files in use, never another run's. A file put in
// place stays open (and locked) until the run ends.
struct RunFile {
    dos::File file;
    std::string path;
    bool in_use = false;
    bool stream = false;  // the output stream itself: nothing to remove

    void remove() {
        if (in_use && stream) {
            // What was not handed on yet never goes out: a stream cut off
            // holds no end marker, so its reader says it is cut short.
            file.discard_pending();
        } else if (in_use) {
            file.close();
            dos::remove_file(path.c_str());
        }
        in_use = stream = false;
        file.close();
    }
};

struct RunFiles {
    dos::File archive;        // the archive being read
    dos::File lock;           // the lock: the archive file, or the new empty one
    RunFile temp_archive, added_list, copy;
    bool locked = false;
    bool placeholder = false;  // lock holds the empty file this run created
    std::string target;        // the file the archive name leads to
    std::string archive_full;  // both made absolute and upper-cased, to
    std::string target_full;   // recognise other spellings
    std::string replaced_full;  // the file the new archive replaces ("" for none)
    std::string replaced_archive;  // as named
    char separator = '/';      // of the run that took the lock
};

namespace {

// The calling thread's own record, while a RunFilesScope is in place.
RunFiles*& bound_run_files() {
    thread_local RunFiles* bound = nullptr;
    return bound;
}

// Never destroyed: the exit routines clean up after the end of main.
RunFiles& run_files() {
    if (RunFiles* bound = bound_run_files()) return *bound;
    static RunFiles* const files = new RunFiles;
    return *files;
}

std::string upper(std::string text) {
    upper_case_name(text.data());
    return text;
}

std::string full_upper(const std::string& path, char separator) {
    std::string full;
    const std::string up = upper(path);
    return dos::make_full_path(up, separator, full) ? full : up;
}

std::string final_component(const std::string& path) { return path.substr(dos::base_name_start(path)); }

// The directory part of a path, separator included ("" for a bare name).
std::string directory_of(const std::string& path) { return path.substr(0, dos::base_name_start(path)); }

// The directory of the run's files (see create_temp_archive).
std::string run_directory(const RunSettings& s) {
    const std::string& work = s.work_dir;
    if (!work.empty()) return work;
    const std::string beside = directory_of(run_files().target);
    return dos::directory_writable(beside.c_str()) ? beside : std::string();
}

// A run file could not be created in dir: the message names the directory
// and the switch that chooses another, not a name the user never chose.
[[noreturn]] void run_file_failed(const std::string& dir) {
    const std::string shown = dir.empty() ? std::string("current directory") : dir;
    std::string why = "no run file in " + shown;
    if (!dir.empty() && !dos::is_directory(dir.c_str())) why = shown + " is no directory; use -w to choose a work directory";
    else if (!dos::directory_writable(dir.c_str())) why = shown + " is not writable; use -w to choose a work directory";
    fatal_error(ERR_CANT_OPEN_TEMP, why.c_str());
}

void create_run_file(RunFile& run_file, const std::string& dir, const char* extension) {
    if (!run_file.file.create_unique(dir, RUN_FILE_PREFIX, extension, run_file.path)) run_file_failed(dir);
    run_file.in_use = true;
}

bool copy_temp_to(dos::File& out) {
    dos::File& temp = run_files().temp_archive.file;
    if (!temp.seek(0)) return false;
    CopyBuffer piece;
    std::uint8_t* buffer = piece.bytes;
    for (std::size_t got; (got = temp.read(buffer, COPY_BUFFER_SIZE)) != 0;)
        if (out.write(buffer, got) != got) return false;
    return !temp.error();
}

// Copies the finished temporary archive into a run file beside the archive
// and renames that over it.
void copy_beside(const std::string& archive_name) {
    RunFiles& f = run_files();
    console_write("\rCopying...");
    if (!f.copy.file.create_unique(directory_of(f.target), RUN_FILE_PREFIX, COPY_EXTENSION, f.copy.path))
        fatal_error(ERR_CANT_CREATE_ARCHIVE, archive_name.c_str());
    f.copy.in_use = true;
    if (!copy_temp_to(f.copy.file) || !f.copy.file.sync()) fatal_error(ERR_CANT_WRITE_ARCHIVE, archive_name.c_str());
    dos::take_permissions_of(f.copy.path.c_str(), f.target.c_str());
    if (!dos::rename_file(f.copy.path.c_str(), f.target.c_str()))
        fatal_error(ERR_CANT_CREATE_ARCHIVE, archive_name.c_str());
    f.copy.in_use = false;
    f.temp_archive.remove();
    console_clear_line(10);
}

// Copies the finished temporary archive into the archive file itself, for
// an archive whose directory takes no new file.
void copy_in_place(const std::string& archive_name) {
    RunFiles& f = run_files();
    console_write("Copying into ");
    console_write(archive_name.c_str());
    console_write(" itself: its directory is not writable.\n");
    dos::File out;
    if (!out.open(f.target.c_str(), dos::File::Mode::update) || !out.still_named(f.target.c_str()))
        fatal_error(ERR_CANT_CREATE_ARCHIVE, archive_name.c_str());
    if (!copy_temp_to(out) || !out.truncate_here() || !out.sync() || !out.close())
        fatal_error(ERR_CANT_WRITE_ARCHIVE, archive_name.c_str());
    f.placeholder = false;
    f.temp_archive.remove();
}

// Whether a file name has the form of a run file of any run.
bool has_run_file_form(const std::string& name) {
    if (name.size() != 12 || name.compare(0, 3, RUN_FILE_PREFIX) != 0 || name[8] != '.') return false;
    for (std::size_t i = 3; i < 8; ++i)
        if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= '0' && name[i] <= '9') || name[i] == '$'))
            return false;
    const std::string extension = name.substr(8);
    return extension == TEMP_ARCHIVE_EXTENSION || extension == ADDED_LIST_EXTENSION ||
           extension == COPY_EXTENSION || extension == ".LS2";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A quick test before the full path is made (which asks for the current
// directory): the full form of a path ends with its last part, unless
// that part is empty, "." or "..", so a path whose last part ends neither
// full name of the archive cannot name it.
bool may_name_archive(const std::string& upper_path) {
    const std::string last = final_component(upper_path);
    if (last.empty() || last == "." || last == "..") return true;
    const RunFiles& f = run_files();
    return ends_with(f.archive_full, last) || ends_with(f.target_full, last) ||
           (!f.replaced_full.empty() && ends_with(f.replaced_full, last));
}

// An archive the user may not write is not rewritten behind its
// permissions (the rename would replace it all the same): the run ends
// before any work, the archive as it was.
void refuse_unwritable_archive(const std::string& target, const std::string& archive_name) {
    if (!dos::file_writable(target.c_str()))
        fatal_error(ERR_CANT_OPEN_ARCHIVE, (archive_name + " is not writable; not updated").c_str());
}

}  // namespace

dos::File& archive_stream() { return run_files().archive; }

ArchivePlace archive_place(const std::string& archive_name) {
    if (dos::standard_stream_named(archive_name) != dos::StandardStream::none) return ArchivePlace::standard_stream;
    const dos::StreamKind kind = dos::stream_kind(archive_name.c_str());
    return kind == dos::StreamKind::fifo || kind == dos::StreamKind::character_device ? ArchivePlace::named_stream
                                                                                       : ArchivePlace::file;
}

void open_stream_archive(const std::string& archive_name) {
    dos::File& archive = run_files().archive;
    const dos::StandardStream standard = dos::standard_stream_named(archive_name);
    if (standard == dos::StandardStream::output)
        fatal_error(ERR_CANT_OPEN_ARCHIVE, (archive_name + ": standard output cannot be read").c_str());
    if (standard != dos::StandardStream::none && dos::stdin_is_terminal())
        fatal_error(ERR_CANT_OPEN_ARCHIVE, (archive_name + ": standard input is a terminal, not an archive").c_str());
    const bool opened = standard != dos::StandardStream::none ? archive.open_standard_input()
                                                              : archive.open(archive_name.c_str(), dos::File::Mode::read);
    if (!opened) fatal_error(ERR_CANT_OPEN_ARCHIVE, named_with_reason(archive_name, archive.open_failure()).c_str());
}

void open_output_stream(const RunSettings& s, const std::string& archive_name) {
    RunFile& temp = run_files().temp_archive;
    const dos::StandardStream standard = dos::standard_stream_named(archive_name);
    if (standard == dos::StandardStream::input)
        fatal_error(ERR_CANT_CREATE_ARCHIVE, (archive_name + ": standard input cannot be written").c_str());
    if (standard != dos::StandardStream::none && dos::stdout_is_terminal())
        fatal_error(ERR_CANT_CREATE_ARCHIVE,
                    (archive_name + ": standard output is a terminal; send the archive to a file or a pipe").c_str());
    const bool opened = standard != dos::StandardStream::none
                            ? temp.file.open_standard_output()
                            : temp.file.open(archive_name.c_str(), dos::File::Mode::write_stream);
    if (!opened) fatal_error(ERR_CANT_CREATE_ARCHIVE, named_with_reason(archive_name, temp.file.open_failure()).c_str());
    temp.path = archive_name;  // named in messages, never removed
    temp.in_use = temp.stream = true;
    temp.file.set_buffer_size(s.io_buffer_size);
}

void end_unused_output_stream() {
    RunFile& temp = run_files().temp_archive;
    if (!temp.in_use || !temp.stream) return;
    if (temp.file.written_through() > 0) {
        require_temp_write(write_archive_trailer(temp.file) && temp.file.flush() && !temp.file.error());
        temp.in_use = temp.stream = false;
    }
}
dos::File& temp_archive_stream() { return run_files().temp_archive.file; }
dos::File& added_list_stream() { return run_files().added_list.file; }

bool temp_archive_in_use() { return run_files().temp_archive.in_use; }

void require_temp_write(bool ok) {
    if (ok) return;
    // Written to a stream, the temporary archive is the archive itself.
    const RunFile& temp = run_files().temp_archive;
    if (temp.stream) fatal_error(ERR_CANT_WRITE_ARCHIVE, named_with_reason(temp.path, temp.file.failure()).c_str());
    fatal_error(ERR_CANT_WRITE_TEMP, "temp arcfile");
}

void create_temp_archive(const RunSettings& s) {
    RunFile& temp = run_files().temp_archive;
    create_run_file(temp, run_directory(s), TEMP_ARCHIVE_EXTENSION);
    temp.file.set_buffer_size(std::max<std::size_t>(s.io_buffer_size, TEMP_ARCHIVE_BUFFER));
}

void create_added_list(const RunSettings& s) {
    create_run_file(run_files().added_list, run_directory(s), ADDED_LIST_EXTENSION);
}

bool reopen_added_list() {
    RunFile& list = run_files().added_list;
    if (!list.file.flush()) fatal_error(ERR_CANT_WRITE_TEMP, list.path.c_str());
    return list.file.seek(0);
}

const std::string& added_list_path() { return run_files().added_list.path; }

void lock_archive(const RunSettings& s, const std::string& archive_name, bool may_create) {
    RunFiles& f = run_files();
    f.separator = s.path_separator;
    f.target = dos::link_target(archive_name.c_str());
    dos::NameListingScope::watch(f.target);
    f.archive_full = full_upper(archive_name, f.separator);
    f.target_full = full_upper(f.target, f.separator);
    f.replaced_full = s.replaced_archive.empty() ? std::string() : full_upper(s.replaced_archive, f.separator);
    f.replaced_archive = s.replaced_archive;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        switch (f.lock.open_locked(f.target.c_str())) {
        case dos::File::LockResult::locked:
            f.locked = true;
            refuse_unwritable_archive(f.target, archive_name);
            return;
        case dos::File::LockResult::refused:
            fatal_error(ERR_CANT_OPEN_ARCHIVE, named_with_reason(archive_name, f.lock.open_failure()).c_str());
        case dos::File::LockResult::missing: break;
        }
        if (!may_create) return;  // the driver reports the missing archive
        if (f.lock.create_locked(f.target.c_str())) {
            if (f.lock.still_named(f.target.c_str())) {
                f.locked = f.placeholder = true;
                return;
            }
            f.lock.close();  // replaced already by a run that locked it first
        } else if (!dos::directory_writable(directory_of(f.target).c_str())) {
            break;
        }
    }
    fatal_error(ERR_CANT_CREATE_ARCHIVE, archive_name.c_str());
}

std::string named_with_reason(const std::string& archive_name, const std::string& reason) {
    return reason.empty() ? archive_name : archive_name + ": " + reason;
}

void unlock_archive() {
    RunFiles& f = run_files();
    // Still holding the lock: nobody else can have put an archive there.
    if (f.placeholder && f.lock.still_named(f.target.c_str())) dos::remove_file(f.target.c_str());
    f.placeholder = false;
    f.lock.close();
    f.locked = false;
}

void install_temp_archive(const std::string& archive_name) {
    RunFiles& f = run_files();
    dos::File& temp = f.temp_archive.file;
    if (f.temp_archive.stream) {
        // Ended where it stands: the reader has had every entry already.
        require_temp_write(write_archive_trailer(temp) && temp.flush() && !temp.error());
        if (!temp.close()) require_temp_write(false);
        f.temp_archive.in_use = f.temp_archive.stream = false;
        return;
    }
    require_temp_write(write_archive_trailer(temp) && temp.sync() && !temp.error());
    if (break_pending()) return;  // a break while committing: leave the archive as it was
    f.archive.close();
    const std::string& temp_path = f.temp_archive.path;
    // The temporary archive was made owner-only; the archive keeps the
    // permissions it had (or gets a new file's).
    if (dos::same_file_system(temp_path.c_str(), f.target.c_str()) &&
        dos::take_permissions_of(temp_path.c_str(), f.target.c_str()) &&
        dos::rename_file(temp_path.c_str(), f.target.c_str())) {
        f.temp_archive.in_use = false;
        f.placeholder = false;
        return;
    }
    if (dos::directory_writable(directory_of(f.target).c_str())) {
        copy_beside(archive_name);
        f.placeholder = false;
    } else {
        copy_in_place(archive_name);
    }
}

bool is_run_file(const std::string& path) {
    if (has_run_file_form(upper(final_component(path)))) return true;
    const RunFiles& f = run_files();
    if (!f.locked) return false;
    const std::string upper_path = upper(path);
    if (!may_name_archive(upper_path)) return false;
    const std::string full = full_upper(upper_path, f.separator);
    return full == f.archive_full || full == f.target_full || (!f.replaced_full.empty() && full == f.replaced_full);
}

bool is_archive_file(const std::string& host_path) {
    const RunFiles& f = run_files();
    if (!f.locked || !may_name_archive(upper(host_path))) return false;
    return dos::same_file(host_path.c_str(), f.target.c_str()) ||
           (!f.replaced_archive.empty() && dos::same_file(host_path.c_str(), f.replaced_archive.c_str()));
}

void run_cleanup() {
    RunFiles& f = run_files();
    f.temp_archive.remove();
    f.added_list.remove();
    f.copy.remove();
    f.archive.close();
    unlock_archive();
}

void exit_cleanup() { run_cleanup(); }

RunFilesScope::RunFilesScope() : files_(std::make_unique<RunFiles>()), previous_(bound_run_files()) {
    bound_run_files() = files_.get();
}

RunFilesScope::~RunFilesScope() {
    run_cleanup();
    bound_run_files() = previous_;
}
