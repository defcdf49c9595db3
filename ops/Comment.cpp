// The archive comment: write_comment reads a text (a file, or standard
// input for "CON", in the host's UTF-8) and writes a comment block in code
// page 437 to the temporary archive;
// show_comment reads a comment block (also the older field order) and
// shows its text on the console with a CRC check.
//
// A comment block read from an archive is untrusted: its inner lengths may
// disagree with its record length L. The walk always ends exactly after
// the L bytes of the record, a stored text is never read past them, and a
// block whose lengths cannot be right is reported like a CRC mismatch.
// Relies on the decoder for packed comments and dos::File for sources.
#include "ops/Comment.h"

#include <cstring>
#include <string>

#include "ops/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Errors.h"
#include "format/ByteIO.h"
#include "format/Crc32.h"
#include "ops/Commands.h"
#include "ops/Extract.h"
#include "pack/Pack.h"
#include "unpack/EntryReader.h"

namespace {

constexpr std::uint32_t COMMENT_MAX_CHARS = 8192;
// Enough source bytes for that many characters in UTF-8 (a byte order mark
// and up to four bytes each).
constexpr std::size_t COMMENT_MAX_HOST_BYTES = 3 + 4 * COMMENT_MAX_CHARS;
// Bytes after the length word before the data: text length, method, crc.
constexpr std::uint16_t COMMENT_FIELDS_SIZE = 7;

bool is_console_name(const char* name) {
    return (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
           (name[2] == 'N' || name[2] == 'n') && name[3] == '\0';
}

// One byte source read as a DOS text stream: CR LF arrives as LF and a
// Ctrl-Z ends it.
class TextSource {
public:
    explicit TextSource(dos::File* file) : file_(file) {}
    int next() {
        int c = pending_ >= 0 ? pending_ : raw();
        pending_ = -1;
        if (c == 0x1A) return -1;
        if (c == '\r') {
            pending_ = raw();
            if (pending_ == '\n') {
                pending_ = -1;
                return '\n';
            }
        }
        return c;
    }

private:
    int raw() { return file_ ? file_->read_byte() : dos::read_stdin_byte(); }
    dos::File* file_;
    int pending_ = -1;
};

// Reads the source text (UTF-8, as text files are on this host) and
// places its first COMMENT_MAX_CHARS characters at out in code page 437;
// characters the code page lacks become '?', reported once.
std::uint32_t read_comment_text(TextSource& source, std::uint8_t* out) {
    std::string host_text;
    while (host_text.size() < COMMENT_MAX_HOST_BYTES && !break_pending()) {
        const int c = source.next();
        if (c < 0) break;
        host_text += static_cast<char>(c);
    }
    std::string text;
    if (!dos::text_to_cp437(host_text.data(), host_text.size(), COMMENT_MAX_CHARS, text))
        console_write("\rCharacters without a DOS form stored as '?' in the comment\n");
    std::memcpy(out, text.data(), text.size());
    return static_cast<std::uint32_t>(text.size());
}

void seek_temp(dos::File& temp, std::uint64_t pos) {
    if (!temp.seek(pos)) fatal_error(ERR_CANT_WRITE_TEMP, "temp arcfile");
}

void write_temp(dos::File& temp, const std::uint8_t* bytes, std::size_t n) {
    if (temp.write(bytes, n) != n) fatal_error(ERR_CANT_WRITE_TEMP, "temp arcfile");
}

void write_block_fields(dos::File& temp, std::uint16_t length, std::uint16_t text_length,
                        std::uint8_t method, std::uint32_t crc) {
    std::uint8_t fields[2 + COMMENT_FIELDS_SIZE];
    ByteWriter out(fields);
    out.u16(length);
    out.u16(text_length);
    out.u8(method);
    out.u32(crc);
    write_temp(temp, fields, sizeof fields);
}

// Packs the text right after the block fields. Returns the packed length,
// or 0 when packing did not make it shorter (then whatever the engine wrote
// is overwritten by the text).
std::uint32_t pack_comment_text(const RunSettings& settings, RunEngines& engines, dos::File& temp,
                                const std::uint8_t* text, std::uint32_t n) {
    if (settings.pack_method == 0 || n == 0) return 0;
    PackJob job;
    job.output = &temp;
    job.size = n;
    job.preloaded = text;
    job.input_read = n;
    // The comment block records the run's method, so it is kept.
    PackSettings pack_settings = pack_settings_of(settings);
    pack_settings.choose_method = false;
    const bool packed = pack_for_run(engines, job, pack_settings);
    console_clear_line(3);
    // A packed stream as long as the text would be taken for the text
    // itself when read back: store the text unless packing really saved.
    if (!packed || job.bytes_written >= n) return 0;
    return job.bytes_written;
}

// The text comes from the archive: a control character other than tab and
// carriage return would reach the terminal as (part of) a control
// sequence, so it is shown as '?'.
char shown_form(std::uint8_t c) {
    const bool control = (c < 0x20 && c != '\t' && c != '\r') || c == 0x7F;
    return control ? '?' : static_cast<char>(c);
}

// Shows bytes on the console, each LF as CR LF.
void show_text(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n') console_new_line();
        else console_put_char(shown_form(bytes[i]));
    }
}

void report_comment_crc_error() {
    if (break_pending()) return;
    console_write("\nCRC-error in comment\n");
    error_count += 1;
}

void read_archive_bytes(ArchiveRun& run, std::uint8_t* buf, std::size_t n) {
    const std::size_t got = run.archive->read(buf, n);
    require_input(got == n, ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
}

// The comment's text onto the console, or kept for a JSON listing.
class ShowTextSink final : public EntrySink {
public:
    explicit ShowTextSink(std::string* kept) : kept_(kept) {}
    bool take(const std::uint8_t* bytes, std::size_t n, std::uint32_t) override {
        if (kept_) kept_->append(reinterpret_cast<const char*>(bytes), n);
        else show_text(bytes, n);
        return true;
    }

private:
    std::string* kept_;
};

}  // namespace

void write_comment(ArchiveRun& run, const char* source_name) {
    dos::File file;
    if (*source_name == '\0')
        fatal_error(ERR_CANT_OPEN_SOURCE, "no comment source; name a text file, or CON for the keyboard");
    const bool from_console = is_console_name(source_name);
    if (!from_console && !file.open(source_name, dos::File::Mode::read))
        fatal_error(ERR_CANT_OPEN_SOURCE, source_name);
    if (from_console && dos::stdin_is_terminal())
        console_write("Type the comment; end it with Ctrl-D, or Ctrl-Z then Enter.\n");
    static_assert(COMMENT_MAX_CHARS <= PRELOAD_MAX);
    std::uint8_t text[COMMENT_MAX_CHARS];
    TextSource source(from_console ? nullptr : &file);
    const std::uint32_t n = read_comment_text(source, text);
    if (!from_console) file.close();
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, text, n);
    crc = ~crc;
    if (break_pending()) return;

    dos::File& temp = *run.temp;
    const std::uint8_t type = BLOCK_COMMENT;
    write_temp(temp, &type, 1);
    const std::uint64_t length_at = temp.tell();
    write_block_fields(temp, static_cast<std::uint16_t>(n + COMMENT_FIELDS_SIZE),
                       static_cast<std::uint16_t>(n), 0, crc);
    const std::uint64_t data_at = temp.tell();
    const std::uint32_t packed = pack_comment_text(*run.settings, run.engines, temp, text, n);
    if (packed == 0) {
        seek_temp(temp, data_at);
        write_temp(temp, text, n);
        return;
    }
    const std::uint64_t end = data_at + packed;
    seek_temp(temp, length_at);
    write_block_fields(temp, static_cast<std::uint16_t>(packed + COMMENT_FIELDS_SIZE),
                       static_cast<std::uint16_t>(n),
                       static_cast<std::uint8_t>(run.settings->pack_method), crc);
    seek_temp(temp, end);
}

void show_comment(ArchiveRun& run, int type) {
    const std::uint16_t length = read_block_length(*run.archive, run.record_options);
    const std::uint64_t block_end = run.archive->tell() + length;
    if (length < COMMENT_FIELDS_SIZE) {
        run.archive->seek(block_end);
        report_comment_crc_error();
        return;
    }
    std::uint8_t fields[COMMENT_FIELDS_SIZE];
    read_archive_bytes(run, fields, sizeof fields);
    ByteReader in(fields);
    const std::uint16_t word = in.u16();
    const int method = in.u8();
    const std::uint32_t stored_crc = in.u32();
    const std::uint32_t data_length = length - COMMENT_FIELDS_SIZE;
    const bool old_form = type == BLOCK_OLD_COMMENT;
    const std::uint32_t text_length = old_form ? data_length : word;
    std::uint32_t packed_length = old_form ? word : data_length;
    if (method > 4) {
        run.archive->seek(block_end);
        report_unknown_method(method);
        return;
    }
    // A stored text is the record's data itself; a packed one must lie
    // within the record.
    if (method == 0) packed_length = data_length;
    if (packed_length > data_length || (method == 0 && text_length != data_length)) {
        run.archive->seek(block_end);
        report_comment_crc_error();
        return;
    }
    EntryData text;
    text.method = method;
    text.packed_size = packed_length;
    text.original_size = text_length;
    text.crc = stored_crc;
    const bool json = run.settings->json_listing && run.command->lists;
    std::string kept;
    ShowTextSink sink(json ? &kept : nullptr);
    EntryOutcome outcome = read_entry_data(run.engines.unpacker(), *run.archive, text, sink, nullptr);
    // With -r a comment whose text cannot be decoded is a CRC error, and
    // the run goes on after its block.
    if (run.settings->recover && (outcome == EntryOutcome::damaged || outcome == EntryOutcome::read_failed))
        outcome = EntryOutcome::crc_mismatch;
    outcome = require_entry_read(outcome, run.archive_name.c_str());
    if (json && outcome == EntryOutcome::sound) {
        run.listing.json().set_comment(kept);
        if (run.settings->listing_observer) run.settings->listing_observer->comment(kept);
    }
    if (!json) console_new_line();
    run.archive->seek(block_end);
    if (outcome != EntryOutcome::sound) report_comment_crc_error();
}
