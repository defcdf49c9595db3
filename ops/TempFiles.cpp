// The run's own files and the update lock (see TempFiles.h).
//
// Locking: every run that rewrites an archive first takes an exclusive lock
// on a lock file beside it, "<archive>.LCK", and holds it until the run has
// ended, so a second updater of the same archive waits instead of building
// its new archive from a state that is about to be replaced. The lock file
// is deleted by its holder at the end, while still locked; a waiter may
// therefore find itself holding the lock of a deleted file. To tell, the
// holder writes a random token into the file it locked and reads it back
// through the path: when the path no longer shows the token, the lock is
// given up and taken again on whatever the path names now. Only a holder
// writes a token, so a match proves that the path names the locked file.
//
// Putting the new archive in place: the finished temporary archive is
// committed to disk and renamed over the archive in one step, so there is
// never a moment without a complete archive. When the work directory lies
// on another file system, it is first copied into "<archive>.$$$" beside
// the archive, committed, and that copy is renamed.
#include "ops/TempFiles.h"

#include <array>
#include <cstring>
#include <random>

#include "cli/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/CopyBuffer.h"
#include "format/archive_format.h"
#include "ops/AddFile.h"
#include "ops/Driver.h"

namespace {

constexpr const char* LOCK_SUFFIX = ".LCK";
constexpr const char* COPY_SUFFIX = ".$$$";
constexpr std::size_t TOKEN_SIZE = 16;
// Each failed attempt means another run deleted the lock file just as this
// one took it; far more attempts than that can only mean the path cannot
// hold a lock (it is replaced behind the program's back), so give up.
constexpr int LOCK_ATTEMPTS = 1000;

// A file of the run's own: its stream, its path and its in-use mark. A file
// is in use from its creation until it is deleted or put in place; the
// clean-up deletes only files in use, never another run's. The path is
// kept from the creation, so the clean-up at program exit needs nothing
// that may already be gone by then.
struct RunFile {
    dos::File file;
    std::string path;
    bool in_use = false;

    void created(std::string at) {
        path = std::move(at);
        in_use = true;
    }
    void remove() {
        if (!in_use) return;
        if (file.is_open()) file.close();
        dos::remove_file(path.c_str());
        in_use = false;
    }
};

dos::File archive_file, lock_file;
RunFile temp_archive, added_list, archive_list, archive_copy;
dos::File& temp_file = temp_archive.file;
bool locked = false;
std::string locked_archive;  // upper-cased archive name of the lock
std::string locked_full;     // the same made absolute, to recognise other spellings

std::string lock_path() { return locked_archive + LOCK_SUFFIX; }
std::string copy_path() { return locked_archive + COPY_SUFFIX; }

std::string final_component(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\:");
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string upper(std::string text) {
    upper_case_name(text.data());
    return text;
}

std::array<std::uint8_t, TOKEN_SIZE> make_token() {
    std::random_device random;
    std::array<std::uint8_t, TOKEN_SIZE> token{};
    for (auto& byte : token) byte = static_cast<std::uint8_t>(random());
    return token;
}

// Opens and locks the lock file; true when the path still names the file
// that is locked.
bool lock_once(const std::string& path) {
    if (!lock_file.open(path.c_str(), dos::File::Mode::update) &&
        !lock_file.open(path.c_str(), dos::File::Mode::create))
        fatal_error(ERR_CANT_OPEN_TEMP, path.c_str());
    if (!lock_file.lock_exclusive()) fatal_error(ERR_CANT_OPEN_TEMP, path.c_str());
    const auto token = make_token();
    if (!lock_file.seek(0) || lock_file.write(token.data(), token.size()) != token.size() || !lock_file.flush())
        fatal_error(ERR_CANT_OPEN_TEMP, path.c_str());
    dos::File check;
    std::array<std::uint8_t, TOKEN_SIZE> seen{};
    const bool same = check.open(path.c_str(), dos::File::Mode::read) &&
                      check.read(seen.data(), seen.size()) == seen.size() && seen == token;
    if (!same) lock_file.close();
    return same;
}

// Copies the finished temporary archive into a file beside the archive and
// renames that over it.
void copy_into_place(const std::string& archive_name) {
    console_write("\rCopying...");
    const std::string target = copy_path();
    dos::File& copy = archive_copy.file;
    if (!copy.open_temporary(target.c_str())) fatal_error(ERR_CANT_CREATE_ARCHIVE, archive_name.c_str());
    archive_copy.created(target);
    const std::string& temp_path = temp_archive.path;
    if (!temp_file.open(temp_path.c_str(), dos::File::Mode::read)) fatal_error(ERR_CANT_OPEN_TEMP, temp_path.c_str());
    CopyBuffer piece;
    std::uint8_t* buffer = piece.bytes;
    for (std::size_t got; (got = temp_file.read(buffer, COPY_BUFFER_SIZE)) != 0;)
        if (copy.write(buffer, got) != got) fatal_error(ERR_CANT_WRITE_ARCHIVE, archive_name.c_str());
    if (temp_file.error() || !copy.sync() || !copy.close()) fatal_error(ERR_CANT_WRITE_ARCHIVE, archive_name.c_str());
    dos::take_permissions_of(target.c_str(), archive_name.c_str());
    if (!dos::rename_file(target.c_str(), archive_name.c_str()))
        fatal_error(ERR_CANT_CREATE_ARCHIVE, archive_name.c_str());
    archive_copy.in_use = false;
    temp_archive.remove();
    console_clear_line(10);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A quick test before the full path is made (which asks for the current
// directory): the full form of a path ends with its last part, unless
// that part is empty, "." or "..", so a path whose last part ends none of
// the run's own full names cannot be one of them.
bool may_name_locked_file(const std::string& upper_path) {
    const std::size_t cut = upper_path.find_last_of(std::string(1, run_settings().path_separator) + ":");
    const std::string last = cut == std::string::npos ? upper_path : upper_path.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return true;
    return ends_with(locked_full, last) || ends_with(locked_full + LOCK_SUFFIX, last) ||
           ends_with(locked_full + COPY_SUFFIX, last);
}

}  // namespace

dos::File& archive_stream() { return archive_file; }
dos::File& temp_archive_stream() { return temp_file; }
dos::File& added_list_stream() { return added_list.file; }

bool temp_archive_in_use() { return temp_archive.in_use; }
void mark_archive_list_in_use(bool in_use) {
    if (in_use) archive_list.created(work_path(ARCHIVE_LIST_NAME));
    else archive_list.in_use = false;
}
// Files are marked when this program creates them, so a new archive of a
// wildcard run has nothing to mark in advance.
void mark_run_files_in_use() {}

void require_temp_write(bool ok) {
    if (!ok) fatal_error(ERR_CANT_WRITE_TEMP, "temp arcfile");
}

std::string work_path(const char* name) { return run_settings().work_dir + name; }

void create_temp_archive() {
    const std::string path = work_path(TEMP_ARCHIVE_NAME);
    if (!temp_file.open_temporary(path.c_str())) fatal_error(ERR_CANT_OPEN_TEMP, path.c_str());
    temp_archive.created(path);
    temp_file.set_buffer_size(run_settings().io_buffer_size);
}

void create_added_list() {
    const std::string path = work_path(ADDED_LIST_NAME);
    if (!added_list.file.open_temporary(path.c_str())) fatal_error(ERR_CANT_OPEN_TEMP, path.c_str());
    added_list.created(path);
}

bool reopen_added_list() {
    dos::File& list = added_list.file;
    if (!list.close()) fatal_error(ERR_CANT_WRITE_TEMP, added_list.path.c_str());
    return list.open(added_list.path.c_str(), dos::File::Mode::read);
}

void lock_archive(const std::string& archive_name) {
    locked_archive = upper(archive_name);
    if (!make_full_path(locked_archive, locked_full)) locked_full = locked_archive;
    for (int attempt = 0; !lock_once(lock_path()); ++attempt)
        if (attempt == LOCK_ATTEMPTS) fatal_error(ERR_CANT_OPEN_TEMP, lock_path().c_str());
    locked = true;
}

void unlock_archive() {
    if (!locked) return;
    dos::remove_file(lock_path().c_str());  // still holding the lock: see the top of this file
    lock_file.close();
    locked = false;
}

void install_temp_archive(const std::string& archive_name) {
    require_temp_write(write_archive_trailer(temp_file) && temp_file.sync() && !temp_file.error() &&
                       temp_file.close());
    if (break_pending()) return;  // a break while committing: leave the archive as it was
    archive_file.close();
    const std::string& temp_path = temp_archive.path;
    // The temporary archive was made owner-only; the archive keeps the
    // permissions it had (or gets a new file's).
    if (dos::same_file_system(temp_path.c_str(), archive_name.c_str()) &&
        dos::take_permissions_of(temp_path.c_str(), archive_name.c_str()) &&
        dos::rename_file(temp_path.c_str(), archive_name.c_str())) {
        temp_archive.in_use = false;
        return;
    }
    copy_into_place(archive_name);
}

bool is_run_file(const std::string& path) {
    const std::string name = upper(final_component(path));
    if (name == TEMP_ARCHIVE_NAME || name == ADDED_LIST_NAME || name == ARCHIVE_LIST_NAME) return true;
    if (!locked) return false;
    const std::string upper_path = upper(path);
    if (!may_name_locked_file(upper_path)) return false;
    std::string full;
    if (!make_full_path(upper_path, full)) full = upper_path;
    return full == locked_full || full == locked_full + LOCK_SUFFIX || full == locked_full + COPY_SUFFIX;
}

void run_cleanup() {
    temp_archive.remove();
    added_list.remove();
    archive_copy.remove();
    if (archive_file.is_open()) archive_file.close();
    unlock_archive();
}

void exit_cleanup() {
    run_cleanup();
    archive_list.remove();
}
