// The checks that say whether bytes form a trusted record, and the forward
// search for the next one after damage (see Recovery.h). Relies on the
// record layout (archive_format.h), the header sum (Crc32.h) and the
// host-attributes block's own parse (HostBlock.h). Everything read is
// untrusted: a record's length is compared with the bytes left before any
// of it is fetched, and a fetch never asks more than one block can hold.
#include "format/Recovery.h"

#include <algorithm>
#include <cstring>

#include "format/ByteIO.h"
#include "format/Crc32.h"
#include "format/HostBlock.h"
#include "format/archive_format.h"

std::size_t MemoryRecordBytes::read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t n) {
    if (pos >= size_) return 0;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
    if (got > 0) std::memcpy(buf, data_ + pos, got);
    return got;
}

namespace {

constexpr std::size_t BLOCK_HEAD_SIZE = 3;  // type byte, length word
constexpr std::size_t BLOCK_DATA_MAX = 0xFFFF;
constexpr std::size_t FILE_HEAD_SIZE = 2;   // type byte, sum
constexpr std::size_t METHOD_MAX = 4;
constexpr std::size_t COMMENT_FIELDS_SIZE = 7;
constexpr std::size_t DIRECTORY_FIELDS = 6;
constexpr std::size_t LABEL_FIELDS = 9;
constexpr std::size_t TRAILER_SIZE = 5;
constexpr std::size_t LABEL_TEXT_MAX = 11;  // a DOS name and extension without the point
static_assert(FILE_HEAD_SIZE + 255 <= BLOCK_HEAD_SIZE + BLOCK_DATA_MAX, "a header fits one fetch");

// The bytes of one record, fetched whole (a block's data or a file
// header), or nothing when they pass the end.
bool fetch(RecordBytes& bytes, std::uint64_t pos, std::size_t n, std::vector<std::uint8_t>& out) {
    if (pos > bytes.size() || n > bytes.size() - pos) return false;
    out.resize(n);
    return n == 0 || bytes.read_at(pos, out.data(), n) == n;
}

struct FileView {
    std::uint8_t method = 0;
    std::uint32_t packed = 0, original = 0;
    std::size_t name_length = 0;
    const std::uint8_t* name = nullptr;
};

// A file header at pos whose sum and size rule hold and whose data ends
// within the bytes; its fields in view.
// past_end: set to the span it claims when only its data passes the end.
std::optional<RecordSpan> file_at(RecordBytes& bytes, std::uint64_t pos, std::uint8_t type,
                                  std::vector<std::uint8_t>& record, FileView& view,
                                  std::optional<RecordSpan>* past_end = nullptr) {
    if (!fetch(bytes, pos, FILE_HEAD_SIZE + type, record)) return std::nullopt;
    const std::uint8_t* body = record.data() + FILE_HEAD_SIZE;
    if (header_checksum(body, type) != record[1]) return std::nullopt;
    ByteReader r(body);
    view.method = r.u8();
    view.packed = r.u32();
    view.original = r.u32();
    view.name = body + FILE_HEADER_FIELDS_SIZE;
    view.name_length = type - FILE_HEADER_FIELDS_SIZE;
    if (view.packed > view.original) return std::nullopt;
    const std::uint64_t length = FILE_HEAD_SIZE + type + std::uint64_t(view.packed);
    if (length > bytes.size() - pos) {
        if (past_end) *past_end = RecordSpan{RecordKind::file, pos, length};
        return std::nullopt;
    }
    return RecordSpan{RecordKind::file, pos, length};
}

// A block at pos whose data ends within the bytes; its data in data.
std::optional<RecordSpan> block_at(RecordBytes& bytes, std::uint64_t pos, std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> head;
    if (!fetch(bytes, pos, BLOCK_HEAD_SIZE, head)) return std::nullopt;
    const std::size_t length = ByteReader(head.data() + 1).u16();
    if (!fetch(bytes, pos + BLOCK_HEAD_SIZE, length, data)) return std::nullopt;
    return RecordSpan{RecordKind::block, pos, BLOCK_HEAD_SIZE + length};
}

bool directory_holds(const std::vector<std::uint8_t>& d) {
    return d.size() >= DIRECTORY_FIELDS && header_checksum(d.data() + 1, d.size() - 1) == d[0];
}

// A stored name as this program writes one: printable, no lower case, no
// NUL (which would cut it).
bool name_is_plausible(const std::uint8_t* name, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = name[i];
        if (c < 0x20 || c == 0x7F || (c >= 'a' && c <= 'z')) return false;
    }
    return n > 0;
}

// The checks of a block kind this program reads, for a block met by the
// search: only kinds that check something of themselves count.
bool block_is_plausible(std::uint8_t type, const std::vector<std::uint8_t>& d) {
    switch (type) {
    case BLOCK_DIRECTORY: return directory_holds(d) && name_is_plausible(d.data() + DIRECTORY_FIELDS, d.size() - DIRECTORY_FIELDS);
    case BLOCK_VOLUME_LABEL:
        return d.size() >= LABEL_FIELDS + 1 && d.size() <= LABEL_FIELDS + LABEL_TEXT_MAX &&
               name_is_plausible(d.data() + LABEL_FIELDS, d.size() - LABEL_FIELDS);
    case BLOCK_TRAILER: return d.size() == TRAILER_SIZE && std::memcmp(d.data(), TRAILER_TEXT, TRAILER_SIZE) == 0;
    case BLOCK_COMMENT: {
        if (d.size() < COMMENT_FIELDS_SIZE) return false;
        const std::size_t text = ByteReader(d.data()).u16();
        const std::uint8_t method = d[2];
        if (method > METHOD_MAX) return false;
        return method == 0 ? text == d.size() - COMMENT_FIELDS_SIZE : text >= d.size() - COMMENT_FIELDS_SIZE;
    }
    case BLOCK_ENVELOPE: {
        if (d.size() < 4) return false;
        const std::uint16_t kind = ByteReader(d.data()).u16();
        return kind == 16 || kind == 32;
    }
    case BLOCK_HOST_ATTRIBUTES: {
        HostAttributes out;
        return parse_host_block(BlockData{type, d}, out);
    }
    default: return false;
    }
}

std::optional<std::uint8_t> type_at(RecordBytes& bytes, std::uint64_t pos) {
    std::uint8_t type;
    if (bytes.read_at(pos, &type, 1) != 1) return std::nullopt;
    return type;
}

// The record at pos as the search takes it; cut: set to the span a
// file record claims when it is plausible but its data passes the end.
std::optional<RecordSpan> plausible_or_cut(RecordBytes& bytes, std::uint64_t pos, std::optional<RecordSpan>* cut) {
    const std::optional<std::uint8_t> type = type_at(bytes, pos);
    if (!type) return std::nullopt;
    if (*type == BLOCK_END) {
        if (pos + 1 != bytes.size()) return std::nullopt;
        return RecordSpan{RecordKind::end, pos, 1};
    }
    std::vector<std::uint8_t> data;
    if (*type >= FILE_HEADER_MIN) {
        std::uint8_t magic[ARCHIVE_HEADER_SIZE];
        if (bytes.read_at(pos, magic, ARCHIVE_HEADER_SIZE) == ARCHIVE_HEADER_SIZE && is_archive_magic(magic) &&
            (magic[6] & 7) == 0 && !(magic[7] & FLAG_ENCRYPTED))
            return RecordSpan{RecordKind::archive_header, pos, ARCHIVE_HEADER_SIZE};
        FileView view;
        std::optional<RecordSpan> past_end;
        const std::optional<RecordSpan> file = file_at(bytes, pos, *type, data, view, &past_end);
        if (!file && !past_end) return std::nullopt;
        if (view.method > METHOD_MAX) return std::nullopt;
        if (view.method == 0 && view.packed != view.original) return std::nullopt;
        if (!name_is_plausible(view.name, view.name_length)) return std::nullopt;
        if (past_end && cut) *cut = past_end;
        return file;
    }
    const std::optional<RecordSpan> block = block_at(bytes, pos, data);
    if (!block || !block_is_plausible(*type, data)) return std::nullopt;
    return block;
}

}  // namespace

std::optional<RecordSpan> sound_record_at(RecordBytes& bytes, std::uint64_t pos) {
    const std::optional<std::uint8_t> type = type_at(bytes, pos);
    if (!type) return std::nullopt;
    if (*type == BLOCK_END) return RecordSpan{RecordKind::end, pos, 1};
    std::vector<std::uint8_t> data;
    if (*type >= FILE_HEADER_MIN) {
        FileView view;
        return file_at(bytes, pos, *type, data, view);
    }
    const std::optional<RecordSpan> block = block_at(bytes, pos, data);
    if (!block) return std::nullopt;
    if (*type == BLOCK_DIRECTORY && !directory_holds(data)) return std::nullopt;
    if (*type == BLOCK_VOLUME_LABEL && data.size() < LABEL_FIELDS) return std::nullopt;
    return block;
}

std::optional<RecordSpan> plausible_record_at(RecordBytes& bytes, std::uint64_t pos) {
    return plausible_or_cut(bytes, pos, nullptr);
}

namespace {

// The end of the archive that a stored entry holds, found from its
// magic at `from`: the byte after its trailer and end marker, looked for
// up to `limit`; nullopt when there is none by then.
std::optional<std::uint64_t> end_of_stored_archive(RecordBytes& bytes, std::uint64_t from, std::uint64_t limit) {
    std::uint8_t tail[BLOCK_HEAD_SIZE + TRAILER_SIZE + 1] = {BLOCK_TRAILER, TRAILER_SIZE, 0};
    std::memcpy(tail + BLOCK_HEAD_SIZE, TRAILER_TEXT, TRAILER_SIZE);
    tail[sizeof tail - 1] = BLOCK_END;
    constexpr std::size_t WINDOW = 1 << 16;
    std::vector<std::uint8_t> window(WINDOW + sizeof tail);
    for (std::uint64_t base = from; base < limit; base += WINDOW) {
        const std::size_t n = bytes.read_at(base, window.data(), window.size());
        if (n < sizeof tail) return std::nullopt;
        const auto at = std::search(window.begin(), window.begin() + n, std::begin(tail), std::end(tail));
        if (at != window.begin() + n) {
            const std::uint64_t found = base + std::uint64_t(at - window.begin());
            if (found >= limit) return std::nullopt;
            return found + sizeof tail;
        }
    }
    return std::nullopt;
}

// Where an archive whose header stands at pos ends, when it is held in
// an entry of another archive whose header was lost: its records, walked
// in turn, reach its trailer and end marker, and a record of the outer
// archive follows (not another archive, not the file's end, which is
// where archives written one after the other end). nullopt otherwise.
std::optional<std::uint64_t> end_of_held_archive(RecordBytes& bytes, std::uint64_t pos) {
    bool after_trailer = false;
    for (std::uint64_t p = pos + ARCHIVE_HEADER_SIZE;;) {
        const std::optional<RecordSpan> r = sound_record_at(bytes, p);
        if (!r) return std::nullopt;
        if (r->kind == RecordKind::end) {
            if (!after_trailer || r->end() >= bytes.size()) return std::nullopt;
            const std::optional<RecordSpan> next = plausible_record_at(bytes, r->end());
            if (!next || next->kind == RecordKind::archive_header || next->kind == RecordKind::end)
                return std::nullopt;
            return r->end();
        }
        after_trailer = r->kind == RecordKind::block && type_at(bytes, p) == BLOCK_TRAILER;
        p = r->end();
    }
}

bool may_begin_record(std::uint8_t t, bool last_byte) {
    if (t == BLOCK_END) return last_byte;
    return t >= FILE_HEADER_MIN || t == BLOCK_DIRECTORY || t == BLOCK_VOLUME_LABEL || t == BLOCK_TRAILER ||
           t == BLOCK_COMMENT || t == BLOCK_ENVELOPE || t == BLOCK_HOST_ATTRIBUTES;
}

}  // namespace

std::optional<RecordSpan> find_next_record(RecordBytes& bytes, std::uint64_t from, const EntryCheck& check,
                                           const std::optional<RecordSpan>& suspect) {
    // The bytes are read in windows; a candidate is looked at only where
    // its first byte could begin a record this search takes.
    constexpr std::size_t WINDOW = 1 << 16;
    std::vector<std::uint8_t> window(WINDOW);
    const std::uint64_t size = bytes.size();
    std::uint64_t base = 0;
    std::size_t n = 0;
    // The last file record passed over (its data could not be trusted):
    // an archive whose magic starts its data is stored in it, and its
    // records are not the outer archive's.
    std::optional<RecordSpan> passed_file = suspect;
    if (suspect) from = std::min(from, suspect->start + FILE_HEAD_SIZE + *type_at(bytes, suspect->start));
    for (std::uint64_t pos = from; pos < size; ++pos) {
        if (pos < base || pos >= base + n) {
            base = pos;
            n = bytes.read_at(base, window.data(), WINDOW);
            if (n == 0) break;
        }
        if (!may_begin_record(window[pos - base], pos + 1 == size)) continue;
        std::optional<RecordSpan> cut;
        const std::optional<RecordSpan> found = plausible_or_cut(bytes, pos, &cut);
        if (cut) passed_file = cut;
        if (!found) continue;
        if (found->kind == RecordKind::archive_header && passed_file &&
            pos == passed_file->start + FILE_HEAD_SIZE + *type_at(bytes, passed_file->start)) {
            // The stored archive ends with its trailer and end marker, a
            // little after where the outer header says when bytes were
            // inserted into it.
            const std::uint64_t claimed = passed_file->end();
            // An end found at the file's end is the outer archive's own.
            const std::uint64_t slack = passed_file->length / 16 + 64;
            std::optional<std::uint64_t> end = end_of_stored_archive(bytes, pos, std::min(size, claimed + slack));
            if (end && *end >= size) end.reset();
            pos = (end ? *end : claimed) - 1;
            passed_file.reset();
            continue;
        }
        if (found->kind == RecordKind::archive_header) {
            if (const std::optional<std::uint64_t> held = end_of_held_archive(bytes, pos)) {
                pos = *held - 1;
                continue;
            }
        }
        const std::uint64_t next = found->end();
        if (next >= size || plausible_record_at(bytes, next)) return found;
        // The end marker after a trailer need not be the file's last byte
        // (an archive may follow it).
        const std::optional<std::uint8_t> follower = type_at(bytes, next);
        if (follower && *follower == BLOCK_END && found->kind == RecordKind::block &&
            *type_at(bytes, found->start) == BLOCK_TRAILER)
            return found;
        if (found->kind == RecordKind::file && check && check(*found)) return found;
        if (found->kind == RecordKind::file) passed_file = found;
    }
    return std::nullopt;
}
