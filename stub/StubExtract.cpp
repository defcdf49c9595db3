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
#include "dos/Dos.h"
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
// The entry being written. Kept at file scope so that a fatal error, which
// ends the program through its exit routines, still closes it as far as
// written.
dos::File target_file;
const char* own_path = "";
FileHeader header;
RecordOptions record_options;
std::uint32_t crc_errors = 0;  // entries written with a CRC mismatch
// The one decoder, made once for the whole walk.
Unpacker unpacker;

void write_stderr_text(const char* text) { dos::write_stderr(text, std::strlen(text)); }

dos::DosDateTime entry_stamp() {
    dos::DosDateTime when;
    when.time = header.dos_time;
    when.date = header.dos_date;
    return when;
}

// Mode 0: an existing file is replaced only by a newer entry. A file whose
// stamp cannot be read counts as missing.
bool target_is_current(const char* target) {
    std::uint8_t attributes = 0;
    dos::DosDateTime file_when;
    return get_file_info(target, attributes, file_when) && !entry_is_newer(entry_stamp(), file_when);
}

bool create_target(std::string& target) {
    if (target_file.open(target.c_str(), dos::File::Mode::create)) return true;
    make_parent_directories(target.data(), TARGET_SEPARATOR);
    return target_file.open(target.c_str(), dos::File::Mode::create);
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
        return target_file.write(bytes, n) == n;
    }

private:
    unsigned turn_ = 0;
};

void extract_to(std::string& path) {
    const bool created = create_target(path);
    const char* target = path.c_str();
    if (!created) {
        write_stderr_text("eXtract: Can't open ");
        write_stderr_text(target);
        write_stderr_text("!  Skipping!\n");
        return;
    }
    console_write("Unvakmuring ");
    console_write(target);
    TargetSink sink;
    const EntryOutcome outcome = read_entry_data(unpacker, self_file, own_path, entry_data_of(header), sink, true);
    console_put_char(' ');
    if (outcome == EntryOutcome::sink_failed || !target_file.close()) fatal_error(ERR_CANT_WRITE_FILE, target);
    if (outcome == EntryOutcome::broken_off) {
        dos::remove_file(target);
        return;
    }
    set_file_info(target, header.attributes, header.dos_time, header.dos_date);
    const bool sound = outcome == EntryOutcome::sound;
    console_write(sound ? "\rCRC Ok for \n" : "\rCRC-error! \n");
    if (!sound) crc_errors += 1;
}

}  // namespace

void stub_extract_entry() {
    // Whatever happens to the entry, the walk goes on after its data.
    const std::uint64_t next_record = self_file.tell() + header.packed_size;
    const EntryData data = entry_data_of(header);
    const EntryOutcome problem = entry_data_problem(data);
    std::string target;
    const TargetVerdict verdict =
        build_target(TargetForm::with_path, "", header.stored_name, TARGET_SEPARATOR, target);
    if (problem != EntryOutcome::sound || verdict != TargetVerdict::ok || target_is_current(target.c_str())) {
        if (problem == EntryOutcome::unknown_method) {
            write_stderr_text("Unknown method!\n");
        } else if (problem == EntryOutcome::sizes_disagree) {
            console_write("Unvakmuring ");
            console_write(header.stored_name);
            console_write("\rCRC-error! \n");
            crc_errors += 1;
        } else if (verdict != TargetVerdict::ok) {
            report_refused_target(header.stored_name, verdict);
        } else {
            console_write("\rSkipped ");
            console_write(header.stored_name);
            console_new_line();
        }
    } else {
        extract_to(target);
    }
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
    for (;;) {
        const int type = read_record_header(self_file, header, record_options);
        if (type == BLOCK_END) break;
        if (type <= BLOCK_TYPE_MAX)
            skip_block(self_file, record_options);
        else
            stub_extract_entry();
        if (break_pending()) break;
    }
    if (break_pending()) fatal_error(ERR_TERMINATED);
    close_self();
    if (crc_errors != 0) fatal_error(ERR_ERRORS_FOUND, format_decimal(crc_errors));
}

void close_self() {
    if (self_file.is_open()) self_file.close();
}
