// The archive layout: header, block records, file headers, trailer, and
// the search for an archive inside a self-extractor. Shared by both
// programs. Every byte read here comes from an archive and is untrusted:
// lengths and sums are checked before use, and what the readers cannot go
// on from is handed to the caller's RecordFaults, never handled here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/ByteIO.h"

constexpr std::size_t ARCHIVE_MAGIC_SIZE = 6;
// The magic is assembled at run time so that no program file holds it in
// one plain run (a self-extractor is searched for its first occurrence).
void archive_magic(std::uint8_t out[ARCHIVE_MAGIC_SIZE]);
bool is_archive_magic(const std::uint8_t* bytes);

constexpr std::uint8_t FLAG_SECURED = 4;
constexpr std::uint8_t FLAG_ENCRYPTED = 8;
constexpr std::uint8_t ARCHIVE_FLAGS_WRITTEN = 3;
constexpr std::size_t ARCHIVE_HEADER_SIZE = 8;
constexpr std::size_t SFX_SEARCH_LIMIT = 32768;

enum BlockType : std::uint8_t {
    BLOCK_END = 0,
    BLOCK_OLD_COMMENT = 1,
    BLOCK_TRAILER = 3,
    BLOCK_ENVELOPE = 4,
    BLOCK_VOLUME_LABEL = 5,
    BLOCK_DIRECTORY = 6,
    BLOCK_COMMENT = 7,
    BLOCK_TYPE_MAX = 18,
};
constexpr std::uint8_t FILE_HEADER_MIN = 19;
// The fixed fields of a file header body, before the stored name.
constexpr std::size_t FILE_HEADER_FIELDS_SIZE = 18;
constexpr std::size_t STORED_NAME_MAX = 237;
static_assert(FILE_HEADER_MIN == BLOCK_TYPE_MAX + 1, "every type byte is a block or a header size");
static_assert(FILE_HEADER_MIN == FILE_HEADER_FIELDS_SIZE + 1, "the smallest header holds a one-byte name");
static_assert(FILE_HEADER_FIELDS_SIZE + STORED_NAME_MAX == 255, "the longest name fills the largest header");
constexpr const char* TRAILER_TEXT = "KWVAK";

struct ArchiveHeader {
    std::uint8_t host_system = 0;
    std::uint8_t archive_flags = ARCHIVE_FLAGS_WRITTEN;
};

struct FileHeader {
    std::uint8_t header_size = 0;   // 18 + name length
    std::uint8_t method = 0;        // low four bits: CompressionMethod
    std::uint32_t packed_size = 0;
    std::uint32_t original_size = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint8_t attributes = 0;
    std::uint32_t crc = 0;
    char stored_name[256] = {};     // terminated
    // Raw body as read (header_size bytes), for readers that need more.
    std::uint8_t body[255] = {};
};

inline int compression_method(const FileHeader& h) { return h.method & 0x0F; }

// What the record readers find that ends the reading of an archive,
// numbered as the error codes the programs end with.
enum class RecordFault : std::uint8_t {
    cant_read = 5,          // a short read or a failed skip
    header_sum = 19,
    header_corrupted = 20,
    not_an_archive = 25,    // no magic where the header should be
    not_msdos = 27,         // written on another host system
    secured = 32,           // a secured archive opened for a change
    encrypted = 33,
};

// The caller's side of reading: what a fault does, and when a walk over
// the records stops. The readers call nothing else for either.
class RecordFaults {
public:
    // Called once for a fault; name is the archive's for the faults whose
    // message names it (cant_read, not_an_archive, secured, encrypted),
    // otherwise null. Does not return to the reader.
    [[noreturn]] virtual void fault(RecordFault f, const char* name) = 0;
    // Polled as a record begins and again after a file header's body: true
    // ends the walk as if at the archive's end.
    virtual bool stop_requested() = 0;

protected:
    ~RecordFaults() = default;
};

struct RecordOptions {
    char path_separator = '/';
    char foreign_separator = '\\';
    bool convert_separators = true;  // the stub keeps names as stored
    const char* archive_name = "";   // named by "Can't read"
    RecordFaults* faults = nullptr;  // set by the caller before any read
};

// Reads the next record's type: 0 at the end (also at end of file and when
// a break is pending), 1..18 for a block (length and data unread), or the
// header size of a FileHeader, which is then decoded, checked (header_sum,
// header_corrupted) and has its stored name terminated.
int read_record_header(ArchiveInput& in, FileHeader& h, const RecordOptions& opt);

// Writes type byte, a freshly computed header_sum and the body.
bool write_file_header(ByteOutput& out, const FileHeader& h);
// The same record into memory (at least FILE_RECORD_MAX bytes); its length.
constexpr std::size_t FILE_RECORD_MAX = 2 + 255;
std::size_t encode_file_header(const FileHeader& h, std::uint8_t* record);

// Reads an ArchiveBlock's length word (the type byte already read).
std::uint16_t read_block_length(ArchiveInput& in, const RecordOptions& opt);
// Copies a block (type byte, length word, data) to out, in pieces, so a
// block of any length passes. False on a short write.
bool copy_block(std::uint8_t type, ArchiveInput& in, ByteOutput& out, const RecordOptions& opt);
// Reads the length word and moves past the data.
void skip_block(ArchiveInput& in, const RecordOptions& opt);
// Moves past the data of the entry whose header was just read.
void skip_entry_data(ArchiveInput& in, const FileHeader& h, const RecordOptions& opt);

// A whole block record in memory: for the kinds that are read and then
// written again unchanged (directories, volume labels).
struct BlockData {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> data;
};
// Reads the length word and the data (the type byte already read).
BlockData read_block_data(std::uint8_t type, ArchiveInput& in, const RecordOptions& opt);
bool write_block(ByteOutput& out, const BlockData& block);

// Positions an opened self-extractor at its ArchiveHeader; false if none.
bool locate_archive_in_sfx(ArchiveInput& in);

// Reads and checks the 8-byte header (not_an_archive when the magic is
// missing, then not_msdos, secured when modifying, encrypted).
ArchiveHeader read_archive_header(ArchiveInput& in, const char* archive_name, bool modifying,
                                  RecordFaults& faults);
bool write_archive_header(ByteOutput& out, const ArchiveHeader& h);
// The trailer block and the end byte.
bool write_archive_trailer(ByteOutput& out);

struct DirectoryRecord {
    std::uint16_t dos_time = 0, dos_date = 0;
    std::uint8_t attributes = 0;
    std::string path;  // as stored, no separator conversion
};
// Decodes a BLOCK_DIRECTORY and checks its sum (header_sum; header_corrupted
// when it is too short to hold the fixed fields).
DirectoryRecord parse_directory_block(const BlockData& block, RecordFaults& faults);
BlockData make_directory_block(const DirectoryRecord& d);

struct VolumeLabelRecord {
    std::uint16_t dos_time = 0, dos_date = 0;
    std::uint8_t attributes = 0;
    std::uint32_t serial = 0;
    std::string label;
};
// Decodes a BLOCK_VOLUME_LABEL (header_corrupted when too short).
VolumeLabelRecord parse_volume_label_block(const BlockData& block, RecordFaults& faults);
BlockData make_volume_label_block(const VolumeLabelRecord& v);
