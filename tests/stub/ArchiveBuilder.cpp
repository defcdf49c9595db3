// Archive bytes for the self-extractor tests, written with the format
// code's own record writers so the stub reads what the archiver writes.
#include "tests/stub/ArchiveBuilder.h"

#include <sys/stat.h>

#include <cstring>

#include "format/Crc32.h"
#include "format/archive_format.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/RunProgram.h"

ArchiveBuilder::ArchiveBuilder() {
    MemoryOutput out;
    write_archive_header(out, ArchiveHeader{});
    bytes_ = out.bytes;
}

ArchiveBuilder& ArchiveBuilder::entry(const TestEntry& e) {
    build_crc_table();
    FileHeader h;
    // The header size is 18 plus the name length, so "A.TXT" gives 23; it must fit eight bits,
    // which limits names to 237 characters.
    h.header_size = std::uint8_t(18 + e.name.size());
    h.method = e.method;
    h.packed_size = h.original_size = std::uint32_t(e.data.size());
    // Only the original size changes: "12345" claimed as 10 keeps packed size 5, matching the
    // bytes appended below. Zero means no claim, so it cannot itself be claimed.
    if (e.claimed_size != 0) h.original_size = e.claimed_size;
    h.dos_time = e.time;
    h.dos_date = e.date;
    h.attributes = e.attributes;
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, reinterpret_cast<const std::uint8_t*>(e.data.data()), e.data.size());
    // Flipping one bit of the finished CRC guarantees a mismatch while the data stays intact.
    h.crc = ~crc ^ (e.wrong_crc ? 0x1000u : 0u);
    std::memcpy(h.stored_name, e.name.data(), e.name.size());
    MemoryOutput out;
    write_file_header(out, h);
    bytes_ += out.bytes + e.data;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::block(std::uint8_t type, const std::string& data) {
    MemoryOutput out;
    write_block(out, BlockData{type, std::vector<std::uint8_t>(data.begin(), data.end())});
    bytes_ += out.bytes;
    return *this;
}

// The trailer goes only into the returned copy, not into bytes_, so more entries can follow and
// finish can be called again.
std::string ArchiveBuilder::finish() {
    MemoryOutput out;
    write_archive_trailer(out);
    return bytes_ + out.bytes;
}

std::string stub_bytes() { return read_file(VAK_STUB_BINARY); }

void write_self_extractor(const std::string& path, const std::string& archive) {
    write_file(path, stub_bytes() + archive);
    chmod(path.c_str(), 0755);
}
