// The stub's walk: opens its own program file, finds the archive appended
// to it, passes over every block and writes every entry below the current
// directory, with the overwrite-if-newer rule and a CRC check per entry.
// The archive is outside input: record headers are checked by the record
// reader, every output path goes through the shared target policy (so no
// entry lands outside the current directory), and a damaged compressed
// stream is stopped by the decoder. A CRC mismatch is reported and the
// walk goes on; once every entry has been written the run still ends with
// "Errors found" and its status, so that a script never takes a damaged
// extraction for a sound one. Relies on format/ (records, CRC, the target
// policy), unpack/, console/ and dos/.
#include <cstring>
#include <string>

#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "console/RecordFaults.h"
#include "dos/Dos.h"
#include "dos/OutputTree.h"
#include "format/Crc32.h"
#include "format/ExtractPolicy.h"
#include "format/archive_format.h"
#include "stub/Stub.h"
#include "unpack/EntryReader.h"
#include "unpack/Unpack.h"

namespace {

// Stream buffer of the archive: larger buffers save read calls, but the
// decoder and the copy loop already read in big pieces.
constexpr std::size_t ARCHIVE_STREAM_BUFFER = 8192;

// The spinner shown while an entry is written: a vertical bar, "/", a
// horizontal bar and a backslash in code page 437 (shown in the host's
// form by the console output).
constexpr char SPINNER[4] = {'\xB3', '/', '\xC4', '\\'};

// Separator of the output paths built from stored names (the file layer
// takes both kinds; directory creation splits at this one).
constexpr char TARGET_SEPARATOR = '/';

dos::File self_file;
const char* own_path = "";
FileHeader header;
RecordOptions record_options;
// Entries that went wrong: written with a CRC mismatch, refused, or not
// written at all.
std::uint32_t entry_errors = 0;
// The one decoder, made once for the whole walk.
Unpacker unpacker;

void write_stderr_text(const char* text) { dos::write_stderr(text, std::strlen(text)); }

void report_not_written(const char* target) {
    write_stderr_text("eXtract: Can't open ");
    write_stderr_text(target);
    write_stderr_text("!  Skipping!\n");
}

void show_spinner(unsigned& turn) {
    dos::console_put_cp437(&SPINNER[turn % 4], 1);
    console_put_char('\b');
    ++turn;
}

// The entry's bytes into the target file, with the spinner turning once
// per chunk.
class TargetSink final : public EntrySink {
public:
    bool take(const std::uint8_t* bytes, std::size_t n, std::uint32_t) override {
        show_spinner(turn_);
        return out_.write(bytes, n) == n;
    }
    explicit TargetSink(dos::OutputTree& out) : out_(out) {}

private:
    dos::OutputTree& out_;
    unsigned turn_ = 0;
};

// Writes the entry beside its target and puts it in place once complete
// (a damaged copy beside a file already there, which stays). False when
// the entry went wrong: damaged, or not written.
bool extract_to(dos::OutputTree& tree, const char* target, const dos::TargetInfo& there) {
    if (tree.begin(target) != dos::OutputFailure::none) {
        report_not_written(target);
        return false;
    }
    console_write("Unvakmuring ");
    console_write(target);
    TargetSink sink(tree);
    const EntryOutcome outcome = read_entry_data(unpacker, self_file, entry_data_of(header), sink, break_pending);
    require_input(outcome != EntryOutcome::damaged, ERR_CORRUPTED);
    require_input(outcome != EntryOutcome::read_failed, ERR_CANT_READ_ARCHIVE, own_path);
    console_put_char(' ');
    if (outcome == EntryOutcome::sink_failed) {
        tree.discard();
        fatal_error(ERR_CANT_WRITE_FILE, target);
    }
    if (outcome == EntryOutcome::broken_off) {
        tree.discard();
        return true;
    }
    const bool sound = outcome == EntryOutcome::sound;
    const dos::DosDateTime when{header.dos_time, header.dos_date};
    std::string suffix;
    const dos::OutputFailure placed = !sound && damaged_copy_goes_beside(there)
                                          ? tree.commit_beside(header.attributes, when, suffix)
                                          : tree.commit(header.attributes, when);
    console_write(sound ? "\rCRC Ok for \n" : "\rCRC-error! \n");
    if (placed != dos::OutputFailure::none) report_not_written(target);
    return sound && placed == dos::OutputFailure::none;
}

}  // namespace

void stub_extract_entry(dos::OutputTree& tree) {
    // Whatever happens to the entry, the walk goes on after its data.
    const std::uint64_t next_record = self_file.tell() + header.packed_size;
    const EntryOutcome problem = entry_data_problem(entry_data_of(header));
    std::string target;
    const TargetVerdict verdict =
        build_target(TargetForm::with_path, "", header.stored_name, TARGET_SEPARATOR, target);
    dos::TargetInfo there;
    bool sound = false;
    if (problem != EntryOutcome::sound) {
        if (problem == EntryOutcome::unknown_method) {
            write_stderr_text("Unknown method!\n");
        } else {
            write_stderr_text("CRC-error! ");
            write_stderr_text(header.stored_name);
            write_stderr_text("\n");
        }
    } else if (verdict != TargetVerdict::ok) {
        write_stderr_text("Skipping ");
        write_stderr_text(header.stored_name);
        write_stderr_text(": ");
        write_stderr_text(refusal_reason(verdict));
        write_stderr_text("\n");
    } else if (tree.look(target.c_str(), there) != dos::OutputFailure::none) {
        report_not_written(target.c_str());
    } else {
        const NewerRule rule = apply_newer_rule(there, dos::DosDateTime{header.dos_time, header.dos_date});
        sound = rule != NewerRule::refuse;
        if (rule == NewerRule::refuse) report_not_written(target.c_str());
        if (rule == NewerRule::write) sound = extract_to(tree, target.c_str(), there);
        if (rule == NewerRule::skip) {
            console_write("\rSkipped ");
            console_write(header.stored_name);
            console_new_line();
        }
    }
    if (!sound) entry_errors += 1;
    require_input(self_file.seek(next_record), ERR_CANT_READ_ARCHIVE, own_path);
}

void extract_all_from_self(const char* path) {
    own_path = path;
    require_input(self_file.open(own_path, dos::File::Mode::read), ERR_CANT_OPEN_ARCHIVE, own_path);
    self_file.set_buffer_size(ARCHIVE_STREAM_BUFFER);
    std::uint8_t magic[ARCHIVE_MAGIC_SIZE + 2];
    const bool found = locate_archive_in_sfx(self_file);
    require_input(found && self_file.read(magic, sizeof magic) == sizeof magic && is_archive_magic(magic),
                  ERR_UNKNOWN_ARCHIVE_TYPE, own_path);
    // The host and flag bytes (the last two read) are not examined.
    record_options.convert_separators = false;
    record_options.archive_name = own_path;
    record_options.faults = &fatal_record_faults();
    dos::OutputTree tree("", nullptr);
    for (;;) {
        const int type = read_record_header(self_file, header, record_options);
        if (type == BLOCK_END) break;
        if (type <= BLOCK_TYPE_MAX)
            skip_block(self_file, record_options);
        else
            stub_extract_entry(tree);
        if (break_pending()) break;
    }
    if (break_pending()) fatal_error(ERR_TERMINATED);
    close_self();
    if (entry_errors != 0) fatal_error(ERR_ERRORS_FOUND, format_decimal(entry_errors).c_str());
}

void close_self() {
    if (self_file.is_open()) self_file.close();
}
