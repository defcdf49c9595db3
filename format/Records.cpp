// Reading and writing the records of an archive: the 8-byte header, file
// headers with their checksum, block records, the trailer, and the search
// for an archive inside a self-extractor. Everything read here is
// untrusted: short reads, wrong sums and impossible sizes are handed to the
// caller's RecordFaults as the fault they are, and a walk stops when the
// caller asks; nothing is copied into a fixed buffer without its length
// being checked first.
#include <algorithm>
#include <cstring>

#include "format/Crc32.h"
#include "format/CopyBuffer.h"
#include "format/archive_format.h"

namespace {

// The magic with every byte inverted; the mask is read through a volatile
// so the compiler cannot fold the plain bytes back into the program file.
constexpr std::uint8_t MASKED_MAGIC[ARCHIVE_MAGIC_SIZE] = {0xB4, 0xA8, 0xA9, 0xBE, 0xB4, 0xCE};
volatile std::uint8_t magic_mask = 0xFF;

// Hands the fault to the caller unless ok.
void require(bool ok, RecordFaults& faults, RecordFault f, const char* name = nullptr) {
    if (!ok) faults.fault(f, name);
}

// Moved past n bytes, or the cant_read fault naming the archive.
void require_read(bool ok, const RecordOptions& opt) {
    require(ok, *opt.faults, RecordFault::cant_read, opt.archive_name);
}

// Reads exactly n bytes or faults with cant_read.
void read_exact(ArchiveInput& in, std::uint8_t* buf, std::size_t n, const RecordOptions& opt) {
    require_read(in.read(buf, n) == n, opt);
}

// No DOS file system lets a name hold a control character; one read from
// an archive would reach the terminal as part of a control sequence when
// the name is shown, and the host file system as part of a file name.
// Each becomes '_'. A NUL still ends a file header's name.
template <typename It>
void neutralise_control_bytes(It first, It last) {
    std::replace_if(
        first, last,
        [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b > 0 && b < 0x20) || b == 0x7F;
        },
        '_');
}

bool write_all(ByteOutput& out, const std::uint8_t* buf, std::size_t n) {
    return out.write(buf, n) == n;
}

// A block record's type byte and length word.
bool write_block_head(ByteOutput& out, std::uint8_t type, std::uint16_t length) {
    std::uint8_t head[3];
    ByteWriter w(head);
    w.u8(type);
    w.u16(length);
    return write_all(out, head, sizeof head);
}

// Directory and volume-label blocks: a stamp (time word, date word,
// attribute byte) among their fixed fields, then a text filling the rest
// of the block, without terminator. A directory block puts its checksum
// before the stamp, a label block its serial after it.
constexpr std::size_t STAMP_SIZE = 5;
constexpr std::size_t DIRECTORY_FIELDS_SIZE = 1 + STAMP_SIZE;
constexpr std::size_t VOLUME_LABEL_FIELDS_SIZE = STAMP_SIZE + 4;
static_assert(DIRECTORY_FIELDS_SIZE == 6 && VOLUME_LABEL_FIELDS_SIZE == 9);

template <typename Record>
void read_stamp(ByteReader& in, Record& r) {
    r.dos_time = in.u16();
    r.dos_date = in.u16();
    r.attributes = in.u8();
}

template <typename Record>
void write_stamp(ByteWriter& out, const Record& r) {
    out.u16(r.dos_time);
    out.u16(r.dos_date);
    out.u8(r.attributes);
}

// The text after the fixed fields, its control bytes neutralised.
std::string text_after(const BlockData& block, std::size_t fields_size) {
    std::string text(block.data.begin() + fields_size, block.data.end());
    neutralise_control_bytes(text.begin(), text.end());
    return text;
}

// A block of the given kind with room for its fixed fields, then the text.
BlockData block_with_text(std::uint8_t type, std::size_t fields_size, const std::string& text) {
    BlockData block;
    block.type = type;
    block.data.resize(fields_size + text.size());
    std::memcpy(block.data.data() + fields_size, text.data(), text.size());
    return block;
}

void decode_file_header(FileHeader& h, const RecordOptions& opt) {
    ByteReader b(h.body);
    h.method = b.u8();
    h.packed_size = b.u32();
    h.original_size = b.u32();
    h.dos_time = b.u16();
    h.dos_date = b.u16();
    h.attributes = b.u8();
    h.crc = b.u32();
    std::size_t name_len = h.header_size - FILE_HEADER_FIELDS_SIZE;
    std::memcpy(h.stored_name, b.position(), name_len);
    h.stored_name[name_len] = '\0';
    neutralise_control_bytes(h.stored_name, h.stored_name + name_len);
    if (opt.convert_separators)
        std::replace(h.stored_name, h.stored_name + name_len, opt.foreign_separator, opt.path_separator);
}

}  // namespace

void archive_magic(std::uint8_t out[ARCHIVE_MAGIC_SIZE]) {
    for (std::size_t i = 0; i < ARCHIVE_MAGIC_SIZE; ++i)
        out[i] = static_cast<std::uint8_t>(MASKED_MAGIC[i] ^ magic_mask);
}

bool is_archive_magic(const std::uint8_t* bytes) {
    std::uint8_t magic[ARCHIVE_MAGIC_SIZE];
    archive_magic(magic);
    return std::memcmp(bytes, magic, ARCHIVE_MAGIC_SIZE) == 0;
}

int read_record_header(ArchiveInput& in, FileHeader& h, const RecordOptions& opt) {
    std::uint8_t type;
    RecordFaults& faults = *opt.faults;
    if (in.read(&type, 1) != 1 || faults.stop_requested()) return BLOCK_END;
    if (type <= BLOCK_TYPE_MAX) return type;
    std::uint8_t sum;
    read_exact(in, &sum, 1, opt);
    h.header_size = type;
    read_exact(in, h.body, type, opt);
    if (faults.stop_requested()) return BLOCK_END;
    require(header_checksum(h.body, type) == sum, faults, RecordFault::header_sum);
    decode_file_header(h, opt);
    require(h.packed_size <= h.original_size, faults, RecordFault::header_corrupted);
    return type;
}

std::size_t encode_file_header(const FileHeader& h, std::uint8_t* record) {
    ByteWriter b(record + 2);
    b.u8(h.method);
    b.u32(h.packed_size);
    b.u32(h.original_size);
    b.u16(h.dos_time);
    b.u16(h.dos_date);
    b.u8(h.attributes);
    b.u32(h.crc);
    b.bytes(h.stored_name, h.header_size - FILE_HEADER_FIELDS_SIZE);
    record[0] = h.header_size;
    record[1] = header_checksum(record + 2, h.header_size);
    return 2u + h.header_size;
}

bool write_file_header(ByteOutput& out, const FileHeader& h) {
    std::uint8_t record[FILE_RECORD_MAX];
    return write_all(out, record, encode_file_header(h, record));
}

std::uint16_t read_block_length(ArchiveInput& in, const RecordOptions& opt) {
    std::uint8_t len[2];
    read_exact(in, len, 2, opt);
    return ByteReader(len).u16();
}

bool copy_block(std::uint8_t type, ArchiveInput& in, ByteOutput& out, const RecordOptions& opt) {
    std::uint16_t length = read_block_length(in, opt);
    if (!write_block_head(out, type, length)) return false;
    CopyBuffer buffer;
    std::uint8_t* buf = buffer.bytes;
    for (std::size_t left = length; left > 0;) {
        std::size_t piece = std::min(left, COPY_BUFFER_SIZE);
        read_exact(in, buf, piece, opt);
        if (!write_all(out, buf, piece)) return false;
        left -= piece;
    }
    return true;
}

void skip_block(ArchiveInput& in, const RecordOptions& opt) {
    std::uint16_t length = read_block_length(in, opt);
    require_read(in.skip(length), opt);
}

void skip_entry_data(ArchiveInput& in, const FileHeader& h, const RecordOptions& opt) {
    require_read(in.skip(h.packed_size), opt);
}

BlockData read_block_data(std::uint8_t type, ArchiveInput& in, const RecordOptions& opt) {
    BlockData block;
    block.type = type;
    block.data.resize(read_block_length(in, opt));
    read_exact(in, block.data.data(), block.data.size(), opt);
    return block;
}

bool write_block(ByteOutput& out, const BlockData& block) {
    return write_block_head(out, block.type, static_cast<std::uint16_t>(block.data.size())) &&
           write_all(out, block.data.data(), block.data.size());
}

bool locate_archive_in_sfx(ArchiveInput& in) {
    static_assert(SFX_SEARCH_LIMIT <= COPY_BUFFER_SIZE);
    CopyBuffer buffer;
    std::uint8_t* buf = buffer.bytes;
    if (!in.seek(0)) return false;
    std::size_t n = 0;
    while (n < SFX_SEARCH_LIMIT) {
        std::size_t got = in.read(buf + n, SFX_SEARCH_LIMIT - n);
        if (got == 0) break;
        n += got;
    }
    std::uint8_t magic[ARCHIVE_MAGIC_SIZE];
    archive_magic(magic);
    for (std::size_t p = 1; p + ARCHIVE_MAGIC_SIZE <= n; ++p)
        if (buf[p] == magic[0] && std::memcmp(buf + p, magic, ARCHIVE_MAGIC_SIZE) == 0)
            return in.seek(p);
    return false;
}

ArchiveHeader read_archive_header(ArchiveInput& in, const char* archive_name, bool modifying,
                                  RecordFaults& faults) {
    std::uint8_t bytes[ARCHIVE_HEADER_SIZE];
    bool complete = in.read(bytes, ARCHIVE_HEADER_SIZE) == ARCHIVE_HEADER_SIZE;
    require(complete && is_archive_magic(bytes), faults, RecordFault::not_an_archive, archive_name);
    ArchiveHeader h{bytes[6], bytes[7]};
    require((h.host_system & 7) == 0, faults, RecordFault::not_msdos);
    require(!(modifying && (h.archive_flags & FLAG_SECURED)), faults, RecordFault::secured, archive_name);
    require(!(h.archive_flags & FLAG_ENCRYPTED), faults, RecordFault::encrypted, archive_name);
    return h;
}

bool write_archive_header(ByteOutput& out, const ArchiveHeader& h) {
    std::uint8_t bytes[ARCHIVE_HEADER_SIZE];
    archive_magic(bytes);
    bytes[6] = h.host_system;
    bytes[7] = ARCHIVE_FLAGS_WRITTEN;
    return write_all(out, bytes, ARCHIVE_HEADER_SIZE);
}

bool write_archive_trailer(ByteOutput& out) {
    std::uint8_t bytes[9] = {BLOCK_TRAILER, 5, 0};
    std::memcpy(bytes + 3, TRAILER_TEXT, 5);
    bytes[8] = BLOCK_END;
    return write_all(out, bytes, sizeof bytes);
}

DirectoryRecord parse_directory_block(const BlockData& block, RecordFaults& faults) {
    const std::vector<std::uint8_t>& d = block.data;
    require(d.size() >= DIRECTORY_FIELDS_SIZE, faults, RecordFault::header_corrupted);
    require(header_checksum(d.data() + 1, d.size() - 1) == d[0], faults, RecordFault::header_sum);
    DirectoryRecord r;
    ByteReader fields(d.data() + 1);
    read_stamp(fields, r);
    r.path = text_after(block, DIRECTORY_FIELDS_SIZE);
    return r;
}

BlockData make_directory_block(const DirectoryRecord& r) {
    BlockData block = block_with_text(BLOCK_DIRECTORY, DIRECTORY_FIELDS_SIZE, r.path);
    ByteWriter fields(block.data.data() + 1);
    write_stamp(fields, r);
    block.data[0] = header_checksum(block.data.data() + 1, block.data.size() - 1);
    return block;
}

VolumeLabelRecord parse_volume_label_block(const BlockData& block, RecordFaults& faults) {
    require(block.data.size() >= VOLUME_LABEL_FIELDS_SIZE, faults, RecordFault::header_corrupted);
    VolumeLabelRecord v;
    ByteReader fields(block.data.data());
    read_stamp(fields, v);
    v.serial = fields.u32();
    v.label = text_after(block, VOLUME_LABEL_FIELDS_SIZE);
    return v;
}

BlockData make_volume_label_block(const VolumeLabelRecord& v) {
    BlockData block = block_with_text(BLOCK_VOLUME_LABEL, VOLUME_LABEL_FIELDS_SIZE, v.label);
    ByteWriter fields(block.data.data());
    write_stamp(fields, v);
    fields.u32(v.serial);
    return block;
}
