// The host-attributes block (see HostBlock.h): building it for an entry
// being written, and reading one met in an archive. Every block read is
// untrusted: the item walk checks each length against what is left before
// the cursor moves, and any broken rule makes the whole block "not ours".
#include "format/HostBlock.h"

#include <cstring>

#include "format/Crc32.h"

namespace {

constexpr std::uint8_t HOST_TAG[4] = {'v', 'k', 'H', 'A'};
constexpr std::uint8_t HOST_VERSION = 1;
constexpr std::size_t HOST_FIXED_SIZE = 4 + 1 + 4;
constexpr std::size_t ITEM_HEAD_SIZE = 1 + 2;

enum ItemTag : std::uint8_t { ITEM_PATH = 1, ITEM_KIND = 2, ITEM_MODE = 3, ITEM_TIME = 4 };
constexpr std::size_t KIND_SIZE = 1, MODE_SIZE = 2, TIME_SIZE = 8 + 4;

// A cursor over the block data that refuses to move past its end: the one
// place where a host block's lengths are checked.
class BoundedReader {
public:
    BoundedReader(const std::uint8_t* data, std::size_t size) : at_(data), left_(size) {}
    std::size_t left() const { return left_; }
    // A reader over the next n bytes, moving past them; false when fewer are left.
    bool take(std::size_t n, ByteReader& out) {
        if (n > left_) return false;
        out = ByteReader(at_);
        at_ += n;
        left_ -= n;
        return true;
    }

private:
    const std::uint8_t* at_;
    std::size_t left_;
};

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, bytes, n);
    return ~crc;
}

void put_item(std::vector<std::uint8_t>& data, std::uint8_t tag, const void* bytes, std::size_t n) {
    const std::size_t at = data.size();
    data.resize(at + ITEM_HEAD_SIZE + n);
    ByteWriter w(data.data() + at);
    w.u8(tag);
    w.u16(static_cast<std::uint16_t>(n));
    w.bytes(bytes, n);
}

// Takes one known item's data into out; false when it breaks its rules.
bool read_item(std::uint8_t tag, const std::uint8_t* bytes, std::size_t n, HostAttributes& out) {
    ByteReader r(bytes);
    switch (tag) {
    case ITEM_PATH:
        if (n == 0 || std::memchr(bytes, 0, n)) return false;
        out.path.assign(reinterpret_cast<const char*>(bytes), n);
        return true;
    case ITEM_KIND: {
        if (n != KIND_SIZE) return false;
        const std::uint8_t kind = r.u8();
        if (kind > static_cast<std::uint8_t>(HostKind::symlink)) return false;
        out.kind = static_cast<HostKind>(kind);
        return true;
    }
    case ITEM_MODE:
        if (n != MODE_SIZE) return false;
        out.mode = r.u16();
        out.has_mode = true;
        return out.mode <= HOST_MODE_BITS;
    case ITEM_TIME:
        if (n != TIME_SIZE) return false;
        out.seconds = static_cast<std::int64_t>(r.u64());
        out.nanoseconds = r.u32();
        out.has_time = true;
        return out.nanoseconds < NANOSECONDS_PER_SECOND;
    default: return true;  // a later field: passed over
    }
}

}  // namespace

BlockData make_host_block(const HostAttributes& a) {
    BlockData block;
    block.type = BLOCK_HOST_ATTRIBUTES;
    std::vector<std::uint8_t>& d = block.data;
    d.resize(HOST_FIXED_SIZE);
    ByteWriter w(d.data());
    w.bytes(HOST_TAG, sizeof HOST_TAG);
    w.u8(HOST_VERSION);
    w.u32(a.entry_id);
    put_item(d, ITEM_PATH, a.path.data(), a.path.size());
    const std::uint8_t kind = static_cast<std::uint8_t>(a.kind);
    put_item(d, ITEM_KIND, &kind, KIND_SIZE);
    if (a.has_mode) {
        std::uint8_t mode[MODE_SIZE];
        ByteWriter(mode).u16(a.mode);
        put_item(d, ITEM_MODE, mode, MODE_SIZE);
    }
    if (a.has_time) {
        std::uint8_t time[TIME_SIZE];
        ByteWriter t(time);
        t.u64(static_cast<std::uint64_t>(a.seconds));
        t.u32(a.nanoseconds);
        put_item(d, ITEM_TIME, time, TIME_SIZE);
    }
    return block;
}

bool parse_host_block(const BlockData& block, HostAttributes& out) {
    if (block.type != BLOCK_HOST_ATTRIBUTES) return false;
    BoundedReader cursor(block.data.data(), block.data.size());
    ByteReader fixed(nullptr);
    if (!cursor.take(HOST_FIXED_SIZE, fixed)) return false;
    if (std::memcmp(fixed.position(), HOST_TAG, sizeof HOST_TAG) != 0) return false;
    for (std::size_t i = 0; i < sizeof HOST_TAG; ++i) fixed.u8();
    if (fixed.u8() != HOST_VERSION) return false;
    HostAttributes a;
    a.entry_id = fixed.u32();
    unsigned seen = 0;  // one bit per known tag
    while (cursor.left() > 0) {
        ByteReader head(nullptr), body(nullptr);
        if (!cursor.take(ITEM_HEAD_SIZE, head)) return false;
        const std::uint8_t tag = head.u8();
        const std::uint16_t n = head.u16();
        if (!cursor.take(n, body)) return false;
        if (tag >= ITEM_PATH && tag <= ITEM_TIME) {
            if (seen & (1u << tag)) return false;
            seen |= 1u << tag;
        }
        if (!read_item(tag, body.position(), n, a)) return false;
    }
    if (!(seen & (1u << ITEM_PATH)) || !(seen & (1u << ITEM_KIND))) return false;
    out = std::move(a);
    return true;
}

namespace {

// The identity is taken over the header's size byte and body with every
// backslash of the stored name read as '/', the sum left out: a rewrite
// under the other switch character writes a copied entry's separators the
// other way (and its sum with them), and it is still the same entry.
std::uint32_t file_record_id(const std::uint8_t* body, std::uint8_t header_size) {
    std::uint8_t record[FILE_RECORD_MAX];
    record[0] = header_size;
    std::memcpy(record + 1, body, header_size);
    for (std::size_t i = 1 + FILE_HEADER_FIELDS_SIZE; i < 1u + header_size; ++i)
        if (record[i] == '\\') record[i] = '/';
    return crc_of(record, 1u + header_size);
}

}  // namespace

std::uint32_t read_file_record_id(const FileHeader& h) { return file_record_id(h.body, h.header_size); }

std::uint32_t written_file_record_id(const FileHeader& h) {
    std::uint8_t record[FILE_RECORD_MAX];
    encode_file_header(h, record);
    return file_record_id(record + 2, record[0]);
}

std::uint32_t block_record_id(const BlockData& block) {
    std::vector<std::uint8_t> record(3 + block.data.size());
    ByteWriter w(record.data());
    w.u8(block.type);
    w.u16(static_cast<std::uint16_t>(block.data.size()));
    w.bytes(block.data.data(), block.data.size());
    return crc_of(record.data(), record.size());
}
