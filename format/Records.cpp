// Reading and writing the records of an archive: the 8-byte header, file
// headers with their checksum, block records, the trailer, and the search
// for an archive inside a self-extractor. Everything read here is
// untrusted: short reads, wrong sums and impossible sizes end through
// require_input with the code the format assigns to them; nothing is
// copied into a fixed buffer without its length being checked first.
#include <algorithm>
#include <cstring>

#include "console/Break.h"
#include "console/Errors.h"
#include "format/Crc32.h"
#include "format/CopyBuffer.h"
#include "format/archive_format.h"

namespace {

// The magic with every byte inverted; the mask is read through a volatile
// so the compiler cannot fold the plain bytes back into the program file.
constexpr std::uint8_t MASKED_MAGIC[ARCHIVE_MAGIC_SIZE] = {0xB4, 0xA8, 0xA9, 0xBE, 0xB4, 0xCE};
volatile std::uint8_t magic_mask = 0xFF;

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads exactly n bytes or ends with "Can't read" naming the archive.
void read_exact(ArchiveInput& in, std::uint8_t* buf, std::size_t n, const RecordOptions& opt) {
    require_input(in.read(buf, n) == n, ERR_CANT_READ_ARCHIVE, opt.archive_name);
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

void decode_file_header(FileHeader& h, const RecordOptions& opt) {
    const std::uint8_t* b = h.body;
    h.method = b[0];
    h.packed_size = get32(b + 1);
    h.original_size = get32(b + 5);
    h.dos_time = get16(b + 9);
    h.dos_date = get16(b + 11);
    h.attributes = b[13];
    h.crc = get32(b + 14);
    std::size_t name_len = h.header_size - 18u;
    std::memcpy(h.stored_name, b + 18, name_len);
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
    if (in.read(&type, 1) != 1 || break_pending()) return BLOCK_END;
    if (type <= BLOCK_TYPE_MAX) return type;
    std::uint8_t sum;
    read_exact(in, &sum, 1, opt);
    h.header_size = type;
    read_exact(in, h.body, type, opt);
    if (break_pending()) return BLOCK_END;
    require_input(header_checksum(h.body, type) == sum, ERR_HEADER_SUM);
    decode_file_header(h, opt);
    require_input(h.packed_size <= h.original_size, ERR_HEADER_CORRUPTED);
    return type;
}

bool write_file_header(ByteOutput& out, const FileHeader& h) {
    std::uint8_t record[2 + 255];
    std::uint8_t* b = record + 2;
    b[0] = h.method;
    put32(b + 1, h.packed_size);
    put32(b + 5, h.original_size);
    put16(b + 9, h.dos_time);
    put16(b + 11, h.dos_date);
    b[13] = h.attributes;
    put32(b + 14, h.crc);
    std::memcpy(b + 18, h.stored_name, h.header_size - 18u);
    record[0] = h.header_size;
    record[1] = header_checksum(b, h.header_size);
    return write_all(out, record, 2u + h.header_size);
}

std::uint16_t read_block_length(ArchiveInput& in, const RecordOptions& opt) {
    std::uint8_t len[2];
    read_exact(in, len, 2, opt);
    return get16(len);
}

bool copy_block(std::uint8_t type, ArchiveInput& in, ByteOutput& out, const RecordOptions& opt) {
    std::uint16_t length = read_block_length(in, opt);
    std::uint8_t head[3] = {type, 0, 0};
    put16(head + 1, length);
    if (!write_all(out, head, 3)) return false;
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
    require_input(in.skip(length), ERR_CANT_READ_ARCHIVE, opt.archive_name);
}

void skip_entry_data(ArchiveInput& in, const FileHeader& h, const RecordOptions& opt) {
    require_input(in.skip(h.packed_size), ERR_CANT_READ_ARCHIVE, opt.archive_name);
}

BlockData read_block_data(std::uint8_t type, ArchiveInput& in, const RecordOptions& opt) {
    BlockData block;
    block.type = type;
    block.data.resize(read_block_length(in, opt));
    read_exact(in, block.data.data(), block.data.size(), opt);
    return block;
}

bool write_block(ByteOutput& out, const BlockData& block) {
    std::uint8_t head[3] = {block.type, 0, 0};
    put16(head + 1, static_cast<std::uint16_t>(block.data.size()));
    return write_all(out, head, 3) && write_all(out, block.data.data(), block.data.size());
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

ArchiveHeader read_archive_header(ArchiveInput& in, const char* archive_name, bool modifying) {
    std::uint8_t bytes[ARCHIVE_HEADER_SIZE];
    bool complete = in.read(bytes, ARCHIVE_HEADER_SIZE) == ARCHIVE_HEADER_SIZE;
    require_input(complete && is_archive_magic(bytes), ERR_UNKNOWN_ARCHIVE_TYPE, archive_name);
    ArchiveHeader h{bytes[6], bytes[7]};
    require_input((h.host_system & 7) == 0, ERR_ONLY_MSDOS);
    require_input(!(modifying && (h.archive_flags & FLAG_SECURED)), ERR_SECURED, archive_name);
    require_input(!(h.archive_flags & FLAG_ENCRYPTED), ERR_ENCRYPTED, archive_name);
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

DirectoryRecord parse_directory_block(const BlockData& block) {
    const std::vector<std::uint8_t>& d = block.data;
    require_input(d.size() >= 6, ERR_HEADER_CORRUPTED);
    require_input(header_checksum(d.data() + 1, d.size() - 1) == d[0], ERR_HEADER_SUM);
    DirectoryRecord r;
    r.dos_time = get16(&d[1]);
    r.dos_date = get16(&d[3]);
    r.attributes = d[5];
    r.path.assign(d.begin() + 6, d.end());
    neutralise_control_bytes(r.path.begin(), r.path.end());
    return r;
}

BlockData make_directory_block(const DirectoryRecord& r) {
    BlockData block;
    block.type = BLOCK_DIRECTORY;
    block.data.resize(6 + r.path.size());
    std::memcpy(block.data.data() + 6, r.path.data(), r.path.size());
    put16(&block.data[1], r.dos_time);
    put16(&block.data[3], r.dos_date);
    block.data[5] = r.attributes;
    block.data[0] = header_checksum(block.data.data() + 1, block.data.size() - 1);
    return block;
}

VolumeLabelRecord parse_volume_label_block(const BlockData& block) {
    const std::vector<std::uint8_t>& d = block.data;
    require_input(d.size() >= 9, ERR_HEADER_CORRUPTED);
    VolumeLabelRecord v;
    v.dos_time = get16(&d[0]);
    v.dos_date = get16(&d[2]);
    v.attributes = d[4];
    v.serial = get32(&d[5]);
    v.label.assign(d.begin() + 9, d.end());
    neutralise_control_bytes(v.label.begin(), v.label.end());
    return v;
}

BlockData make_volume_label_block(const VolumeLabelRecord& v) {
    BlockData block;
    block.type = BLOCK_VOLUME_LABEL;
    block.data.resize(9 + v.label.size());
    std::memcpy(block.data.data() + 9, v.label.data(), v.label.size());
    put16(&block.data[0], v.dos_time);
    put16(&block.data[2], v.dos_date);
    block.data[4] = v.attributes;
    put32(&block.data[5], v.serial);
    return block;
}
