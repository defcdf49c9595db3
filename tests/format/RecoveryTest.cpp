// Proves the record checks and the forward search of damaged-archive
// recovery on bytes built in memory: a sound archive is read record by
// record, damage is passed over to the next record that stands, an
// appended archive's header is found, bytes that only look like a record
// are not taken, and the entry check decides for a record whose follower
// is damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/Recovery.h"
#include "tests/support/ArchiveBuilder.h"

namespace {

MemoryRecordBytes view(const std::string& s) {
    return MemoryRecordBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Three stored entries; the offsets of their records.
struct Fixture {
    std::string archive;
    std::vector<std::uint64_t> starts;  // each entry's first byte, then the trailer's
};

Fixture three_entries() {
    Fixture f;
    std::string records;
    for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE.TXT"}) {
        f.starts.push_back(ARCHIVE_HEADER_SIZE + records.size());
        records += entry_bytes(stored_header(name, std::string(40, name[1])), std::string(40, name[1]));
    }
    f.starts.push_back(ARCHIVE_HEADER_SIZE + records.size());
    f.archive = archive_of(records);
    return f;
}

const EntryCheck no_check;

TEST(RecoveryTest, SoundArchiveReadsRecordByRecord) {
    const Fixture f = three_entries();
    MemoryRecordBytes bytes = view(f.archive);
    std::uint64_t pos = ARCHIVE_HEADER_SIZE;
    std::vector<RecordKind> kinds;
    while (true) {
        const auto r = sound_record_at(bytes, pos);
        ASSERT_TRUE(r) << pos;
        kinds.push_back(r->kind);
        if (r->kind == RecordKind::end) break;
        pos = r->end();
    }
    EXPECT_EQ(kinds, (std::vector<RecordKind>{RecordKind::file, RecordKind::file, RecordKind::file,
                                               RecordKind::block, RecordKind::end}));
    EXPECT_EQ(pos + 1, f.archive.size());
}

TEST(RecoveryTest, UntrustedRecordsAreRefused) {
    const Fixture f = three_entries();
    struct Case {
        const char* what;
        std::size_t offset;  // from the second entry's first byte
        char value;
    };
    const Case cases[] = {
        {"header sum", 1, 0x55},
        {"a body byte", 10, 0x7E},
        {"a type byte making a longer header", 0, char(0xF6)},
    };
    for (const Case& c : cases) {
        std::string damaged = f.archive;
        damaged[f.starts[1] + c.offset] = c.value;
        MemoryRecordBytes bytes = view(damaged);
        EXPECT_FALSE(sound_record_at(bytes, f.starts[1])) << c.what;
        EXPECT_FALSE(plausible_record_at(bytes, f.starts[1])) << c.what;
    }
    // Data passing the end of the file.
    const std::string cut = f.archive.substr(0, f.starts[1] + 30);
    MemoryRecordBytes bytes = view(cut);
    EXPECT_FALSE(sound_record_at(bytes, f.starts[1]));
}

TEST(RecoveryTest, SearchPassesOverDamageToTheNextRecord) {
    const Fixture f = three_entries();
    struct Case {
        const char* what;
        std::size_t from, to;  // the bytes overwritten
        char fill;
        std::uint64_t found;   // where the search from the damage lands
    };
    const Case cases[] = {
        {"second header zeroed", f.starts[1], f.starts[1] + 20, 0, f.starts[2]},
        {"second header filled", f.starts[1], f.starts[1] + 20, char(0xF6), f.starts[2]},
        {"first data and second header", f.starts[0] + 30, f.starts[1] + 5, char(0xF6), f.starts[2]},
        {"third header: the trailer follows", f.starts[2] + 1, f.starts[2] + 2, 0x11, f.starts[3]},
    };
    for (const Case& c : cases) {
        std::string damaged = f.archive;
        for (std::size_t i = c.from; i < c.to; ++i) damaged[i] = c.fill;
        MemoryRecordBytes bytes = view(damaged);
        const auto found = find_next_record(bytes, c.from, no_check);
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->start, c.found) << c.what;
    }
}

TEST(RecoveryTest, AnAppendedArchiveIsFoundByItsHeader) {
    const Fixture f = three_entries();
    const std::string two = f.archive + f.archive;
    MemoryRecordBytes bytes = view(two);
    const auto found = find_next_record(bytes, f.archive.size() - 1, no_check);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, RecordKind::archive_header);
    EXPECT_EQ(found->start, f.archive.size());
    // A missing magic: the search from offset 0 finds the first entry.
    std::string cut_start = f.archive;
    cut_start[0] = 'X';
    MemoryRecordBytes cut = view(cut_start);
    const auto first = find_next_record(cut, 0, no_check);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, f.starts[0]);
}

TEST(RecoveryTest, FollowerOrEntryCheckDecides) {
    // The first entry's follower is damaged past recognition: the search
    // takes the first entry only when the entry check accepts it.
    const Fixture f = three_entries();
    std::string damaged = f.archive;
    for (std::size_t i = f.starts[1]; i < f.starts[1] + 20; ++i) damaged[i] = char(0xF6);
    MemoryRecordBytes bytes = view(damaged);
    const auto without = find_next_record(bytes, f.starts[0], no_check);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->start, f.starts[2]);
    int asked = 0;
    const auto with = find_next_record(bytes, f.starts[0], [&](const RecordSpan& r) {
        asked += 1;
        return r.start == f.starts[0];
    });
    ASSERT_TRUE(with);
    EXPECT_EQ(with->start, f.starts[0]);
    EXPECT_EQ(asked, 1);
}

TEST(RecoveryTest, LookalikesAreNotTaken) {
    // A header with a good sum but lower case in its name, or a method
    // above 4, is not taken by the search; an end marker only at the end.
    struct Case {
        const char* what;
        std::string name;
        std::uint8_t method;
    };
    const Case cases[] = {{"lower case name", "lower.txt", 0}, {"method 9", "NINE.TXT", 9}};
    for (const Case& c : cases) {
        FileHeader h = stored_header(c.name, "abcd");
        h.method = c.method;
        const std::string bytes_of = entry_bytes(h, "abcd") + trailer_bytes();
        MemoryRecordBytes bytes = view(bytes_of);
        EXPECT_TRUE(sound_record_at(bytes, 0)) << c.what;
        EXPECT_FALSE(plausible_record_at(bytes, 0)) << c.what;
    }
    // A label-like block in data, with a zero byte after it: neither the
    // label (too long for one) nor the zero (not after a trailer) stands.
    const Fixture f = three_entries();
    const std::string label_like = block_bytes(BLOCK_VOLUME_LABEL, std::string(100, 'Q')) + std::string(1, '\0') +
                                   f.archive.substr(f.starts[1]);
    MemoryRecordBytes in_data = view(label_like);
    const auto past = find_next_record(in_data, 0, no_check);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->start, 104u);
    const std::string zeros(64, '\0');
    MemoryRecordBytes bytes = view(zeros);
    const auto found = find_next_record(bytes, 0, no_check);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, 63u);
    EXPECT_EQ(found->kind, RecordKind::end);
    const std::string noise = std::string(300, char(0xF6));
    MemoryRecordBytes none = view(noise);
    EXPECT_FALSE(find_next_record(none, 0, no_check));
}

}  // namespace
