// The host-attributes block: a block of type 8 written right after an
// entry (a file entry, or a stored directory's block) that records what
// the DOS fields cannot hold: the exact host path, the kind of file, the
// permission bits and the modification time to the nanosecond. Readers
// that do not know it pass it over, and rewriting programs copy it, as
// they do every block of types 8 to 18.
//
// Data (all integers little-endian):
//   0  4  tag "vkHA"          tells this block from other uses of type 8
//   4  1  version, 1          another version is not read
//   5  4  entry id            CRC-32 of the described record, as stored
//   9  -  items, each: tag (1 byte), length n (2 bytes), n bytes of data;
//         items of unknown tags are passed over
// Items: 1 path (the host path, '/' between components, relative as the
// entry's name is); 2 kind (1 byte: 0 regular file, 1 directory, 2
// symbolic link, whose target text is the entry's data); 3 mode (2 bytes,
// the permission bits, at most 07777); 4 time (8 bytes of signed seconds
// since 1970, then 4 bytes of nanoseconds below 10^9). Path and kind are
// required; each item appears at most once.
//
// Relies on the byte cursor of format/ByteIO.h and the CRC of
// format/Crc32.h. A block read from an archive is untrusted: every field
// is bounds-checked before it is read, and a block that breaks any rule
// is not a host block at all (it is then ignored, as another program may
// have written it).
#pragma once
#include <cstdint>
#include <string>

#include "format/archive_format.h"

constexpr std::uint8_t BLOCK_HOST_ATTRIBUTES = 8;

enum class HostKind : std::uint8_t { regular = 0, directory = 1, symlink = 2 };

struct HostAttributes {
    std::uint32_t entry_id = 0;
    std::string path;
    HostKind kind = HostKind::regular;
    bool has_mode = false;
    std::uint16_t mode = 0;
    bool has_time = false;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

constexpr std::uint16_t HOST_MODE_BITS = 07777;
constexpr std::uint32_t NANOSECONDS_PER_SECOND = 1000000000u;

BlockData make_host_block(const HostAttributes& attributes);
// True when block is a valid host block; out is then filled.
bool parse_host_block(const BlockData& block, HostAttributes& out);

// The identity of a file entry: the CRC-32 of its header's size byte and
// body, with the stored name's backslashes read as '/' (so the entry keeps
// its identity when a rewrite writes its separators the other way). For a
// header just read, that is its raw body; for one about to be written, its
// encoded form.
std::uint32_t read_file_record_id(const FileHeader& h);
std::uint32_t written_file_record_id(const FileHeader& h);
// The identity of a block record (type byte, length word, data).
std::uint32_t block_record_id(const BlockData& block);
