// Finding the records of a damaged archive: whether the bytes at a place
// form a record that can be trusted, and the search for the next one after
// damage. Pure functions over a random-access view of the archive's bytes
// (no console, no faults): the caller decides what to say and where to go
// on. Every byte examined here is untrusted; every length is checked
// against the end of the bytes before anything past it is looked at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// A random-access view of an archive's bytes.
class RecordBytes {
public:
    virtual std::uint64_t size() const = 0;
    // Copies up to n bytes from pos into buf; the number copied.
    virtual std::size_t read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t n) = 0;

protected:
    ~RecordBytes() = default;
};

// The view of bytes held in memory (tests, fuzzing).
class MemoryRecordBytes final : public RecordBytes {
public:
    MemoryRecordBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t n) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

enum class RecordKind : std::uint8_t {
    end,             // the end marker
    archive_header,  // the 8-byte header of an archive (one appended to another)
    block,           // a block record: type byte, length word, data
    file,            // a file header and the entry's packed data
};

// Where a record stands: its kind, first byte and length, the packed data
// of a file entry included.
struct RecordSpan {
    RecordKind kind = RecordKind::end;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return start + length; }
};

// The record at pos when records are read one after another: it holds
// everything the record reader checks (a file header's sum and size rule,
// a directory's sum, a label's fixed fields) and it ends within the bytes.
// An end marker is sound wherever it stands; an archive header is not a
// record here. nullopt when the record cannot be trusted.
std::optional<RecordSpan> sound_record_at(RecordBytes& bytes, std::uint64_t pos);

// The record at pos as the search takes it, which asks more, since it
// looks at bytes that may be anything: a file header also needs its
// method bits (0 to 4, the high bits clear) and a name of printable
// characters without lower-case letters; a block only counts when it is
// a kind whose own checks hold (directory, label, comment, trailer,
// envelope kind); an end marker only as the last byte; an archive header
// counts (an archive appended to another).
std::optional<RecordSpan> plausible_record_at(RecordBytes& bytes, std::uint64_t pos);

// Whether the data of a file entry found by the search holds what its
// header says (its CRC); asked only of a file record whose follower does
// not stand, since the follower may be damaged too.
using EntryCheck = std::function<bool(const RecordSpan& file)>;

// The first position from `from` on where a plausible record stands whose
// follower also stands where it says (a plausible record, the end marker
// after a trailer, or the end of the bytes), or a plausible file record that check
// accepts. nullopt when there is none up to the end. An archive whose
// magic begins the data of a file record passed over (one whose data
// cannot be trusted, or passes the end) is held by that entry: the search
// goes on after that archive's trailer and end marker; so it does after
// an archive whose own records lead to its end marker with records of
// another archive after it (one held in an entry whose header was lost).
// suspect: the file
// record read last, when the record after it does not stand: its data may
// be shorter than it says, so the search begins at its data, and an
// archive stored in it is passed over the same way.
std::optional<RecordSpan> find_next_record(RecordBytes& bytes, std::uint64_t from, const EntryCheck& check,
                                           const std::optional<RecordSpan>& suspect = std::nullopt);
