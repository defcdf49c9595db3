// The s command: writes NAME.EXE, the stub program (found next to the
// running archiver) followed by the unchanged bytes of the archive, and
// gives it the archive's attributes and date. The stub file is checked
// before anything is written: one that is too long, or that holds the
// archive magic itself, could only make a self-extractor that does not
// find its archive. Relies on dos/ for the files, the console for progress
// and the prompt, and the shared file-stamp helpers.
#include "ops/SelfExtractor.h"

#include <cstring>
#include <string>

#include "dos/PathNames.h"
#include "ops/RunSettings.h"
#include "console/Console.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "format/ExtractPolicy.h"
#include "format/CopyBuffer.h"

namespace {

// The longest stub whose appended archive magic still lies within the
// first SFX_SEARCH_LIMIT bytes of the self-extractor.
constexpr std::uint64_t STUB_SIZE_MAX = SFX_SEARCH_LIMIT - ARCHIVE_MAGIC_SIZE;

constexpr const char* SFX_EXTENSION = ".EXE";

// Where the extension of a name's final component begins (its end when
// there is none).
std::size_t extension_start(const std::string& name) {
    const std::size_t dot = name.find('.', dos::base_name_start(name));
    return dot == std::string::npos ? name.size() : dot;
}

// The stub in the archiver's own directory, with the archiver's own
// extension (none on this platform).
std::string stub_path(const char* argv0, bool small_stub) {
    const std::string own = dos::own_program_path(argv0);
    const std::size_t base = dos::base_name_start(own);
    return own.substr(0, base) + (small_stub ? "vakSFXjr" : "vakSFX") + own.substr(extension_start(own));
}

std::string sfx_name(const std::string& archive_name) {
    const std::string stem = archive_name.substr(0, extension_start(archive_name));
    return stem + dos::with_extension_case(stem.substr(dos::base_name_start(stem)), SFX_EXTENSION);
}

bool holds_archive_magic(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t p = 0; p + ARCHIVE_MAGIC_SIZE <= n; ++p)
        if (is_archive_magic(bytes + p)) return true;
    return false;
}

void refuse_stub(const std::string& path, const char* reason) {
    const std::string text = "\nStub program " + path + " " + reason + "\n";
    dos::write_stderr(text.data(), text.size());
    fatal_error(ERR_CANT_OPEN_STUB, path.c_str());
}

// Reads the whole stub into buffer and checks that it can front a
// self-extractor; returns its length.
std::size_t load_stub(const std::string& path, std::uint8_t* buffer) {
    dos::File stub;
    if (!stub.open(path.c_str(), dos::File::Mode::read)) fatal_error(ERR_CANT_OPEN_STUB, path.c_str());
    if (stub.length() > STUB_SIZE_MAX) refuse_stub(path, "is too long for a self-extractor.");
    const std::size_t n = stub.read(buffer, COPY_BUFFER_SIZE);
    if (stub.error() || n == 0) fatal_error(ERR_CANT_OPEN_STUB, path.c_str());
    if (holds_archive_magic(buffer, n))
        refuse_stub(path, "holds an archive's magic and cannot front one.");
    return n;
}

// A self-extractor cut short would be a broken program: it is removed
// before the run ends with the error.
[[noreturn]] void abandon_output(dos::File& out, const std::string& out_name, ErrorCode code,
                                 const std::string& named) {
    out.close();
    dos::remove_file(out_name.c_str());
    fatal_error(code, named.c_str());
}

void write_piece(dos::File& out, const std::string& out_name, const std::uint8_t* bytes, std::size_t n) {
    if (out.write(bytes, n) != n) abandon_output(out, out_name, ERR_CANT_WRITE_ARCHIVE, out_name);
}

void ask_before_replacing(ArchiveRun& run, const std::string& out_name) {
    dos::File existing;
    if (!existing.open(out_name.c_str(), dos::File::Mode::read)) return;
    existing.close();
    std::uint8_t mode = run.overwrite_mode(*run.settings);
    const bool yes = ask_yes_no_all("Overwrite ", out_name.c_str(), mode);
    run.note_overwrite_answer(mode);
    if (yes) return;
    // A "no" typed ends the run as the user asked; with nobody to ask, the
    // file was not made.
    if (dos::console_is_terminal()) fatal_error(ERR_TERMINATED);
    fatal_error(ERR_CANT_CREATE_SFX, out_name.c_str());
}

}  // namespace

void create_self_extractor(ArchiveRun& run, const char* argv0) {
    const std::string archive_name = run.archive_name;
    const std::string stub = stub_path(argv0, run.settings->small_stub);
    CopyBuffer buffer;
    const std::size_t stub_length = load_stub(stub, buffer.bytes);

    std::uint8_t attributes = 0;
    dos::DosDateTime when;
    get_file_info(archive_name.c_str(), attributes, when);
    run.archive_name = sfx_name(run.archive_name);
    const std::string& out_name = run.archive_name;
    ask_before_replacing(run, out_name);

    dos::File out;
    if (!out.open(out_name.c_str(), dos::File::Mode::create))
        fatal_error(ERR_CANT_CREATE_SFX, out_name.c_str());
    dos::File& archive = *run.archive;
    const std::uint64_t total = stub_length + archive.length();
    show_progress_wide(total, total);
    write_piece(out, out_name, buffer.bytes, stub_length);
    std::uint64_t done = stub_length;
    show_progress_wide(total - done, total);
    if (!archive.seek(0)) abandon_output(out, out_name, ERR_CANT_READ_ARCHIVE, archive_name);
    for (;;) {
        const std::size_t n = archive.read(buffer.bytes, COPY_BUFFER_SIZE);
        if (n == 0) break;
        write_piece(out, out_name, buffer.bytes, n);
        done += n;
        show_progress_wide(done < total ? total - done : 0, total);
    }
    if (archive.error()) abandon_output(out, out_name, ERR_CANT_READ_ARCHIVE, archive_name);
    // A program file, as a newly built one would be (umask applied).
    out.make_executable();
    if (!out.close()) abandon_output(out, out_name, ERR_CANT_WRITE_ARCHIVE, out_name);
    console_clear_line(3);
    set_file_info(out_name.c_str(), attributes, when.time, when.date);
}
