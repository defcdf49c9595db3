// Archive bytes for tests (see ArchiveBuilder.h), written with the format
// code's own record writers so the programs read what the archiver writes.
#include "tests/support/ArchiveBuilder.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "format/ByteIO.h"
#include "format/Crc32.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/RunProgram.h"

// Turns test descriptions into archive bytes held in strings. Headers, blocks and the trailer go
// through the format code's writers into a MemoryOutput, and entry data is appended raw behind its
// header. ArchiveBuilder gathers such records in call order, and archive_of puts the archive
// header before them and the trailer after. A self-extractor is the stub's bytes followed by a
// finished archive.
std::string le16(std::uint16_t v) {
    std::uint8_t bytes[2];
    ByteWriter(bytes).u16(v);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string le32(std::uint32_t v) {
    std::uint8_t bytes[4];
    ByteWriter(bytes).u32(v);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The reader gets only a pointer, not the string's end, so at + 2 must not exceed bytes.size().
std::uint16_t le16_at(const std::string& bytes, std::size_t at) {
    return ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at).u16();
}

std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
    return ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at).u32();
}

std::uint32_t crc_of(const std::string& data) {
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return ~crc;
}

FileHeader entry_header(const TestEntry& e) {
    FileHeader h;
    h.header_size = static_cast<std::uint8_t>(FILE_HEADER_FIELDS_SIZE + e.name.size());
    h.method = e.method;
    h.packed_size = h.original_size = static_cast<std::uint32_t>(e.data.size());
    // Only the original size changes; packed_size keeps the real length. Data "12345" with
    // claimed_size 10 gives packed 5, original 10. Zero means no override, so a claimed size of 0
    // can't be requested.
    if (e.claimed_size != 0) h.original_size = e.claimed_size;
    h.dos_time = e.time;
    h.dos_date = e.date;
    h.attributes = e.attributes;
    // Flipping one bit ensures that the stored CRC differs from the right one.
    h.crc = crc_of(e.data) ^ (e.wrong_crc ? 0x1000u : 0u);
    // The extra byte is the terminating NUL, which header_size above doesn't count.
    std::memcpy(h.stored_name, e.name.c_str(), e.name.size() + 1);
    return h;
}

// Date comes before time, unlike in TestEntry; both have the same type, so a swap compiles
// unnoticed.
FileHeader stored_header(const std::string& name, const std::string& data, std::uint16_t date,
                         std::uint16_t time) {
    TestEntry e;
    e.name = name;
    e.data = data;
    e.date = date;
    e.time = time;
    return entry_header(e);
}

std::string archive_header_bytes(std::uint8_t archive_flags) {
    MemoryOutput out;
    write_archive_header(out, ArchiveHeader{});
    // Patched after writing, so tests can set any flags value whatever the writer put in the
    // header's last byte.
    out.bytes[ARCHIVE_HEADER_SIZE - 1] = static_cast<char>(archive_flags);
    return out.bytes;
}

// The data's length isn't compared with h.packed_size, so a test can make them disagree.
std::string entry_bytes(const FileHeader& h, const std::string& data) {
    MemoryOutput out;
    write_file_header(out, h);
    return out.bytes + data;
}

std::string block_bytes(std::uint8_t type, const std::string& data) {
    MemoryOutput out;
    write_block(out, BlockData{type, std::vector<std::uint8_t>(data.begin(), data.end())});
    return out.bytes;
}

std::string trailer_bytes() {
    MemoryOutput out;
    write_archive_trailer(out);
    return out.bytes;
}

std::string archive_of(const std::string& records, std::uint8_t archive_flags) {
    return archive_header_bytes(archive_flags) + records + trailer_bytes();
}

ArchiveBuilder& ArchiveBuilder::entry(const TestEntry& e) {
    records_ += entry_bytes(entry_header(e), e.data);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::block(std::uint8_t type, const std::string& data) {
    records_ += block_bytes(type, data);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::host_entry(const TestEntry& e, const HostAttributes& host) {
    const FileHeader h = entry_header(e);
    HostAttributes named = host;
    // Replaces any entry_id the caller set; it is derived from the same header that is written
    // below, so the two match.
    named.entry_id = written_file_record_id(h);
    const BlockData b = make_host_block(named);
    records_ += entry_bytes(h, e.data) + block_bytes(b.type, std::string(b.data.begin(), b.data.end()));
    return *this;
}

ArchiveBuilder& ArchiveBuilder::host_directory(const std::string& stored_path, const HostAttributes& host) {
    DirectoryRecord d;
    d.dos_time = 0x6000;
    d.dos_date = 0x5A21;
    d.attributes = 0x10;
    d.path = stored_path;
    const BlockData dir = make_directory_block(d);
    HostAttributes named = host;
    // The identity comes from the finished directory block, so that block must be built first.
    named.entry_id = block_record_id(dir);
    const BlockData b = make_host_block(named);
    records_ += block_bytes(dir.type, std::string(dir.data.begin(), dir.data.end())) +
                block_bytes(b.type, std::string(b.data.begin(), b.data.end()));
    return *this;
}

std::string stub_bytes() { return read_file(VAK_STUB_BINARY); }

void write_self_extractor(const std::string& path, const std::string& archive) {
    write_file(path, stub_bytes() + archive);
    chmod(path.c_str(), 0755);
}
