// Proves that the host-attributes block reads back what was written, that
// later items are passed over, that any block breaking a rule (another tag
// or version, a cut or overlong item, a missing or repeated field, a value
// out of range) is refused as a whole, that entry identities follow the
// stored record bytes, and that the extraction policy confines exact host
// paths to the destination and masks the permission bits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "format/ExtractPolicy.h"
#include "format/HostBlock.h"

namespace {

// Fills every field, mostly with awkward values: a path with multi-byte characters, set-user-ID in
// the mode, a negative time and the largest nanosecond count that is accepted. The tests below
// derive their offsets from this path's length, 21 bytes.
HostAttributes sample() {
    HostAttributes a;
    a.entry_id = 0x12345678;
    a.path = "src/Na\xC3\xAFve/\xE6\x97\xA5\xE6\x9C\xAC.txt";
    a.kind = HostKind::symlink;
    a.has_mode = true;
    a.mode = 04755;
    a.has_time = true;
    a.seconds = -86400LL * 365 * 20;  // before 1970
    a.nanoseconds = 999999999;
    return a;
}

// Wraps raw bytes in a block of the right type, so that only the data decides the result. The
// caller's attributes are overwritten even when parsing fails.
bool parses(const std::vector<std::uint8_t>& data, HostAttributes* out = nullptr) {
    BlockData block;
    block.type = BLOCK_HOST_ATTRIBUTES;
    block.data = data;
    HostAttributes a;
    const bool ok = parse_host_block(block, a);
    if (out) *out = a;
    return ok;
}

// Offsets in the sample's data: 9 the path item, then kind, mode, time.
constexpr std::size_t FIRST_ITEM = 9;

}  // namespace

TEST(HostBlock, RoundTripKeepsEveryField) {
    for (const bool optional_fields : {true, false}) {
        HostAttributes a = sample();
        // Both optional items are switched together. Without them only the has_ flags are compared
        // below, since the block then carries no mode or time to read back.
        a.has_mode = a.has_time = optional_fields;
        const BlockData block = make_host_block(a);
        EXPECT_EQ(block.type, BLOCK_HOST_ATTRIBUTES);
        HostAttributes b;
        ASSERT_TRUE(parse_host_block(block, b));
        EXPECT_EQ(b.entry_id, a.entry_id);
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.has_mode, optional_fields);
        EXPECT_EQ(b.has_time, optional_fields);
        if (optional_fields) {
            EXPECT_EQ(b.mode, a.mode);
            EXPECT_EQ(b.seconds, a.seconds);
            EXPECT_EQ(b.nanoseconds, a.nanoseconds);
        }
    }
}

TEST(HostBlock, UnknownItemsArePassedOver) {
    std::vector<std::uint8_t> data = make_host_block(sample()).data;
    // An item is a tag, a two-byte length with the low byte first, and then that many bytes; here
    // tag 0x40 with three bytes.
    const std::uint8_t later[] = {0x40, 3, 0, 'x', 'y', 'z'};
    // Standing before the path, the unknown item also shows that the parser does not rely on the
    // path coming first.
    data.insert(data.begin() + FIRST_ITEM, std::begin(later), std::end(later));
    // An item of length zero at the very end: its three-byte head finishes exactly where the block
    // does.
    data.insert(data.end(), {0x41, 0, 0});
    HostAttributes b;
    ASSERT_TRUE(parses(data, &b));
    EXPECT_EQ(b.path, sample().path);
}

TEST(HostBlock, BrokenBlocksAreRefusedWhole) {
    // The offsets below follow the order path, kind, mode, time, each with a three-byte head. With
    // the 21-byte path they are kind_at = 9 + 3 + 21 = 33, mode_at = 37 and time_at = 42.
    const std::vector<std::uint8_t> good = make_host_block(sample()).data;
    const std::size_t path_length = sample().path.size();
    const std::size_t kind_at = FIRST_ITEM + 3 + path_length;  // the kind item's tag
    const std::size_t mode_at = kind_at + 3 + 1;
    const std::size_t time_at = mode_at + 3 + 2;
    using Change = std::function<void(std::vector<std::uint8_t>&)>;
    // Each change should break one rule and leave the rest of the block well formed, or a refusal
    // would not show which check caused it.
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"another tag", [](auto& d) { d[0] = 'V'; }},
        {"another version", [](auto& d) { d[4] = 2; }},
        {"shorter than its fixed fields", [](auto& d) { d.resize(8); }},
        {"an item cut short", [](auto& d) { d.pop_back(); }},
        {"an item head cut short", [](auto& d) { d.push_back(9); }},
        {"an item longer than the block", [&](auto& d) { d[FIRST_ITEM + 1] = 0xFF; }},
        {"no path", [&](auto& d) { d.erase(d.begin() + FIRST_ITEM, d.begin() + kind_at); }},
        {"no kind", [&](auto& d) { d.erase(d.begin() + kind_at, d.begin() + mode_at); }},
        {"an empty path", [&](auto& d) {
             // Removes the path's bytes but keeps its head, then sets the length to match. The low
             // length byte is enough, because a 21-byte path leaves the high one zero.
             d.erase(d.begin() + FIRST_ITEM + 3, d.begin() + kind_at);
             d[FIRST_ITEM + 1] = 0;
         }},
        {"a NUL in the path", [&](auto& d) { d[FIRST_ITEM + 4] = 0; }},
        {"a kind beyond link", [&](auto& d) { d[kind_at + 3] = 3; }},
        {"a kind of two bytes", [&](auto& d) {
             // The length and the inserted byte grow together, so the items after this one still
             // line up and only the size of the kind is wrong.
             d[kind_at + 1] = 2;
             d.insert(d.begin() + kind_at + 4, 0);
         }},
        {"mode bits beyond 07777", [&](auto& d) { d[mode_at + 4] = 0x10; }},
        {"nanoseconds of a whole second", [&](auto& d) {
             // One more than the largest valid count, written low byte first after the item's head
             // and the eight bytes of seconds, at offsets 53 to 56.
             const std::uint32_t ns = NANOSECONDS_PER_SECOND;
             for (int i = 0; i < 4; ++i) d[time_at + 3 + 8 + i] = static_cast<std::uint8_t>(ns >> (8 * i));
         }},
        {"the path twice", [&](auto& d) {
             // Copies from good and not from d, because a vector must not be given iterators into
             // itself as the range to insert.
             d.insert(d.end(), good.begin() + FIRST_ITEM, good.begin() + kind_at);
         }},
    };
    // The untouched block has to parse first; otherwise every refusal below would pass without
    // proving anything.
    ASSERT_TRUE(parses(good));
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data = good;
        c.change(data);
        EXPECT_FALSE(parses(data)) << c.what;
    }
    BlockData other = make_host_block(sample());
    // The data stays valid, so the refusal rests on the block type alone.
    other.type = 9;
    HostAttributes a;
    EXPECT_FALSE(parse_host_block(other, a)) << "another block type";
}

TEST(HostBlock, IdentitiesFollowTheStoredRecord) {
    FileHeader h;
    std::strcpy(h.stored_name, "SRC/NOTES~2.TXT");
    // The size counts 18 fixed bytes plus the name without its terminator: 18 + 15 = 33 here.
    h.header_size = static_cast<std::uint8_t>(18 + std::strlen(h.stored_name));
    h.original_size = h.packed_size = 6;
    h.crc = 0xCAFEF00D;
    std::uint8_t record[FILE_RECORD_MAX];
    const std::size_t n = encode_file_header(h, record);
    // The header as a reader sees it: its raw body.
    FileHeader read = h;
    // The first two bytes of the record, size and checksum, are not part of the body. The reader's
    // identity is taken from these raw bytes and must equal the one the writer computes from the
    // fields.
    std::memcpy(read.body, record + 2, n - 2);
    EXPECT_EQ(read_file_record_id(read), written_file_record_id(h));
    FileHeader other = h;
    // A single flipped bit in the CRC must be enough to give another identity.
    other.crc ^= 1;
    EXPECT_NE(written_file_record_id(other), written_file_record_id(h));
    DirectoryRecord dir;
    dir.path = "SRC";
    // Built before dir.path changes below, so the two blocks differ only in their path.
    const BlockData a = make_directory_block(dir);
    dir.path = "SRC~2";
    EXPECT_NE(block_record_id(a), block_record_id(make_directory_block(dir)));
}

TEST(HostExtractPolicy, ExactPathsStayInsideTheDestination) {
    const struct {
        TargetForm form;
        const char* path;
        TargetVerdict verdict;
        const char* rel;
    } cases[] = {
        {TargetForm::with_path, "src/Notes.txt", TargetVerdict::ok, "src/Notes.txt"},
        {TargetForm::with_path, "//abs/a\\b", TargetVerdict::ok, "abs/a\\b"},  // '\\' is a name character here
        {TargetForm::with_path, "a/../../x", TargetVerdict::leaves_destination, ""},
        {TargetForm::with_path, "..", TargetVerdict::leaves_destination, ""},
        {TargetForm::with_path, "./.", TargetVerdict::no_name, ""},
        {TargetForm::with_path, "/", TargetVerdict::no_name, ""},
        {TargetForm::final_component, "src/sub/Deep.C", TargetVerdict::ok, "Deep.C"},
        {TargetForm::final_component, "src/..", TargetVerdict::leaves_destination, ""},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so an expected empty result cannot be confused with a path
        // left from the case before.
        std::string rel;
        EXPECT_EQ(build_host_target(c.form, c.path, rel), c.verdict) << c.path;
        EXPECT_EQ(rel, c.rel) << c.path;
    }
}

TEST(HostExtractPolicy, ModesLoseSetIdBitsAndTakeTheMaskUnlessRoot) {
    // With true as the second argument the 06000 bits survive.
    EXPECT_EQ(mode_to_restore(06755, true, 022), 06755);
    // The set-ID bits go first and the mask after them: 06777 becomes 0777, and 0777 without 022
    // is 0755.
    EXPECT_EQ(mode_to_restore(06777, false, 022), 0755);
    EXPECT_EQ(mode_to_restore(01777, false, 0), 01777);  // the sticky bit stays
    // The mask 027 only covers bits that 0750 does not have, so nothing changes.
    EXPECT_EQ(mode_to_restore(0750, false, 027), 0750);
}
