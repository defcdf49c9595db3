// Archive bytes for tests, written through the format code's own record
// writers so that readers are tested on what the archiver writes: the
// header (with any flags), entries with any name, stamp, attributes or
// (deliberately wrong) CRC, raw blocks and the trailer, as separate
// records or gathered by ArchiveBuilder (entries and directories with
// host-attributes blocks too). Also little-endian fields as
// text, and a self-extractor file made from the built stub.
#pragma once
#include <cstdint>
#include <string>

#include "format/HostBlock.h"
#include "format/archive_format.h"

std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);
// The little-endian fields at offset at of bytes.
std::uint16_t le16_at(const std::string& bytes, std::size_t at);
std::uint32_t le32_at(const std::string& bytes, std::size_t at);
// The complemented CRC-32 of data, as entries and comments store it.
std::uint32_t crc_of(const std::string& data);

struct TestEntry {
    std::string name;
    std::string data;
    std::uint16_t time = 0x6000;   // 12:00:00
    std::uint16_t date = 0x5A21;   // 2025-01-01
    std::uint8_t attributes = 0x20;
    std::uint8_t method = 0;       // stored; other values only to test refusal
    bool wrong_crc = false;
    // When not 0: the original size written into the header instead of
    // the data's own (a damaged stored entry).
    std::uint32_t claimed_size = 0;
};

// An entry's header: sizes and CRC from the data.
FileHeader entry_header(const TestEntry& e);
// A stored entry's header with the stamp used by the reading tests.
FileHeader stored_header(const std::string& name, const std::string& data,
                         std::uint16_t date = 0x1C67, std::uint16_t time = 0x48A3);

std::string archive_header_bytes(std::uint8_t archive_flags = ARCHIVE_FLAGS_WRITTEN);
// The header record followed by data (packed_size bytes, or any other).
std::string entry_bytes(const FileHeader& h, const std::string& data);
std::string block_bytes(std::uint8_t type, const std::string& data);
// The trailer block and the end byte.
std::string trailer_bytes();
// Archive bytes: the header, the given records and the trailer.
std::string archive_of(const std::string& records, std::uint8_t archive_flags = ARCHIVE_FLAGS_WRITTEN);

class ArchiveBuilder {
public:
    ArchiveBuilder& entry(const TestEntry& e);
    ArchiveBuilder& block(std::uint8_t type, const std::string& data);
    // An entry followed by a host-attributes block that names it (by its
    // record's identity) and holds host's path, kind and mode (a link's
    // target text is the entry's data); whether the path belongs to the
    // entry's name is the caller's choice.
    ArchiveBuilder& host_entry(const TestEntry& e, const HostAttributes& host);
    // A stored directory's block followed by a host block that names it.
    ArchiveBuilder& host_directory(const std::string& stored_path, const HostAttributes& host);
    // The archive's bytes, trailer included.
    std::string finish() const { return archive_of(records_); }
private:
    std::string records_;
};

// The stub's program file followed by the archive, written to path and
// made executable.
void write_self_extractor(const std::string& path, const std::string& archive);
std::string stub_bytes();
