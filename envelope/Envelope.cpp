// Security envelope check: recomputes the MD5 digest of every archive byte
// before the envelope record (plus, for one kind, the stored name), seals
// it with envelope_scramble and compares it with the sealed digest stored
// in the record; reveals and reports the creator name. The record itself
// is untrusted: its length is checked against the room the fields need,
// through require_input; the revealed name, at most its 64 bytes, is
// shown with its control characters masked. Relies on a copy buffer of its own for
// reading, the console for progress and dos for the standard streams
// (the name, code page 437 text, goes out in the host's form).
#include "envelope/Envelope.h"

#include <cstring>

#include "console/Console.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "envelope/Scramble.h"
#include "format/ByteIO.h"
#include "format/CopyBuffer.h"

namespace {

constexpr std::uint16_t ENVELOPE_KIND_DATA = 16;
constexpr std::uint16_t ENVELOPE_KIND_DATA_AND_NAME = 32;

constexpr std::size_t SEALED_DIGEST_SIZE = 16;
constexpr std::size_t CREATOR_NAME_SIZE = 64;
// The length word counts the kind, the unused word and the data.
constexpr std::size_t LENGTH_WORDS = 4;
constexpr std::size_t ENVELOPE_DATA_MIN = SEALED_DIGEST_SIZE + CREATOR_NAME_SIZE;
// The data is held in a header-sized buffer.
constexpr std::size_t ENVELOPE_DATA_MAX = 255;

constexpr const char* PROGRESS_LINE = "\r   % left of Security Envelope evaluation...";
constexpr std::size_t PROGRESS_LINE_WIDTH = 44;

void write_stdout_text(const char* text) { dos::write_stdout_cp437(text, std::strlen(text)); }
void write_stderr_text(const char* text) { dos::write_stderr(text, std::strlen(text)); }

// The revealed name is shown on the terminal and in the fatal message:
// control characters, which could steer the terminal, become '?'.
void make_displayable(char* name) {
    for (; *name; ++name)
        if (static_cast<unsigned char>(*name) < 0x20 || *name == 0x7F) *name = '?';
}

void report_unknown_kind(std::uint16_t kind) {
    // The last four of the eight hex digits.
    const std::string hex = format_hex32(kind).substr(4);
    char text[8];
    std::memcpy(text, hex.data(), 4);
    std::memcpy(text + 4, ")!\n", 4);
    write_stderr_text(ERROR_MESSAGES[ERR_CANT_VERIFY]);
    write_stderr_text(" (");
    write_stderr_text(text);
}

}  // namespace

void md5_file_range(Md5State& state, ArchiveInput& file, std::uint64_t first, std::uint64_t count) {
    const std::uint64_t resume = file.tell();
    std::uint64_t remaining = count;
    if (remaining != 0 && file.seek(first)) {
        CopyBuffer buffer;
        std::uint8_t* buf = buffer.bytes;
        while (remaining != 0) {
            const std::size_t want =
                remaining < COPY_BUFFER_SIZE ? std::size_t(remaining) : COPY_BUFFER_SIZE;
            const std::size_t got = file.read(buf, want);
            if (got == 0) break;
            md5_update(state, buf, got);
            remaining -= got;
            show_progress_wide(remaining, count);
        }
    }
    file.seek(resume);
}

void verify_envelope(ArchiveInput& archive, std::uint64_t first_record_offset, const Md5State* covered) {
    // The record began with its type byte, just before the length word.
    const std::uint64_t record_start = archive.tell() - 1;
    std::uint8_t words[6];
    require_input(archive.read(words, sizeof words) == sizeof words, ERR_CORRUPTED);
    ByteReader fields(words);
    const std::size_t length = fields.u16();
    const std::uint16_t kind = fields.u16();
    require_input(length >= LENGTH_WORDS + ENVELOPE_DATA_MIN &&
                      length <= LENGTH_WORDS + ENVELOPE_DATA_MAX,
                  ERR_CORRUPTED);
    std::uint8_t data[ENVELOPE_DATA_MAX + 1];
    const std::size_t data_size = length - LENGTH_WORDS;
    require_input(archive.read(data, data_size) == data_size, ERR_CORRUPTED);

    if (kind != ENVELOPE_KIND_DATA && kind != ENVELOPE_KIND_DATA_AND_NAME) {
        envelope_unverified = true;
        report_unknown_kind(kind);
        return;
    }

    console_write(PROGRESS_LINE);
    Md5State state;
    md5_init(state);
    if (covered) state = *covered;
    else if (record_start > first_record_offset)
        md5_file_range(state, archive, first_record_offset, record_start - first_record_offset);
    std::uint8_t* sealed = data;
    std::uint8_t* name = data + SEALED_DIGEST_SIZE;
    if (kind == ENVELOPE_KIND_DATA_AND_NAME) md5_update(state, name, CREATOR_NAME_SIZE);

    // The revealed name is the 64 bytes up to the first zero byte, if any:
    // a name of all 64 characters is a name like any other.
    envelope_scramble(name, CREATOR_NAME_SIZE);
    char creator[CREATOR_NAME_SIZE + 1];
    std::memcpy(creator, name, CREATOR_NAME_SIZE);
    creator[CREATOR_NAME_SIZE] = '\0';
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_final(state, digest);
    console_clear_line(PROGRESS_LINE_WIDTH);

    envelope_scramble(digest, MD5_DIGEST_SIZE);
    make_displayable(creator);
    require_input(std::memcmp(digest, sealed, SEALED_DIGEST_SIZE) == 0, ERR_CORRUPTED, creator);
    write_stdout_text("SE ok: Creator: ");
    write_stdout_text(creator);
    write_stdout_text("\n");
}
