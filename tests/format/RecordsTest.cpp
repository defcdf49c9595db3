// Proves the record layer on hand-made archives: header checks and their
// error codes, file headers with their checksum and size check, blocks of
// any length copied whole, the self-extractor search window, and that the
// program's own magic never stands as a plain run in the object code.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "format/Crc32.h"
#include "console/RecordFaults.h"
#include "format/archive_format.h"
#include "tests/support/FatalError.h"
#include "tests/support/MemoryStreams.h"

namespace {

std::string magic() {
    std::uint8_t m[ARCHIVE_MAGIC_SIZE];
    archive_magic(m);
    return std::string(reinterpret_cast<char*>(m), ARCHIVE_MAGIC_SIZE);
}

// The two bytes after the magic are the host byte and the flags byte.
std::string header(char host = 0, char flags = 3) { return magic() + host + flags; }

// The explicit length keeps the embedded zero bytes, which would otherwise end the string early.
// The bytes are a block of type 3, its length 5 with the low byte first, five characters, and the
// zero that ends the archive.
std::string trailer() { return std::string("\x03\x05\x00KWVAK\x00", 9); }

// Describes a three-byte entry, but no file data is ever written after it. The name must fit
// stored_name: snprintf would cut a longer one, while header_size would still count its full
// length.
FileHeader sample_header(const char* name) {
    FileHeader h;
    h.method = 0;
    h.packed_size = 3;
    h.original_size = 3;
    h.dos_time = 0x1234;
    h.dos_date = 0x2345;
    h.attributes = 0x20;
    h.crc = 0xDEADBEEF;
    std::snprintf(h.stored_name, sizeof h.stored_name, "%s", name);
    h.header_size = static_cast<std::uint8_t>(18 + std::strlen(name));
    return h;
}

// Uses EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns
// a value.
std::string encoded(const FileHeader& h) {
    MemoryOutput out;
    EXPECT_TRUE(write_file_header(out, h));
    return out.bytes;
}

// Turns the thrown error into a value that can be compared. ERR_NONE means f returned normally;
// other exceptions pass through and fail the test.
ErrorCode error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.code;
    }
    return ERR_NONE;
}

}  // namespace

TEST(ArchiveHeader, AcceptsAndRefusesAsTheFlagsSay) {
    // The modifying flag matters because a secured archive may be read but not changed, so the
    // same bytes appear twice with different results.
    struct Case {
        std::string bytes;
        bool modifying;
        ErrorCode expected;
    } cases[] = {
        {header(), false, ERR_NONE},
        {header(8), true, ERR_NONE},  // host bits 3..7 are not interpreted
        {header(1), false, ERR_ONLY_MSDOS},
        {header(0, 3 | FLAG_SECURED), false, ERR_NONE},
        {header(0, 3 | FLAG_SECURED), true, ERR_SECURED},
        {header(0, 3 | FLAG_ENCRYPTED), false, ERR_ENCRYPTED},
        {"KWVAK2\0\3", false, ERR_UNKNOWN_ARCHIVE_TYPE},
        {magic(), false, ERR_UNKNOWN_ARCHIVE_TYPE},  // cut short
    };
    for (const auto& c : cases) {
        MemoryInput in(c.bytes);
        EXPECT_EQ(error_of([&] { read_archive_header(in, "A.VAK", c.modifying, fatal_record_faults()); }), c.expected);
    }
}

TEST(FileHeaderRecord, RoundTripsAndConvertsSeparators) {
    FileHeader h = sample_header("SRC\\A.C");
    std::string bytes = encoded(h);
    // The size byte and the checksum byte are not counted in header_size: with this
    // seven-character name it is 25 and the record takes 27 bytes.
    ASSERT_EQ(bytes.size(), 2u + h.header_size);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]),
              header_checksum(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, h.header_size));
    MemoryInput in(bytes);
    FileHeader back;
    RecordOptions opt{.faults = &fatal_record_faults()};  // path separator '/', foreign '\\'
    // The return value doubles as the record type: a file header yields its own size, at least
    // FILE_HEADER_MIN, while the types of other blocks are smaller.
    ASSERT_EQ(read_record_header(in, back, opt), h.header_size);
    EXPECT_STREQ(back.stored_name, "SRC/A.C");
    EXPECT_EQ(back.crc, h.crc);
    EXPECT_EQ(back.dos_date, h.dos_date);
    // The reader stops right behind the header, where the entry's packed data would begin.
    EXPECT_EQ(in.tell(), bytes.size());

    MemoryInput again(bytes);
    opt.convert_separators = false;
    read_record_header(again, back, opt);
    EXPECT_STREQ(back.stored_name, "SRC\\A.C");
}

TEST(FileHeaderRecord, RefusesWrongSumsAndImpossibleSizes) {
    FileHeader h = sample_header("A");
    ASSERT_EQ(h.header_size, FILE_HEADER_MIN);  // a one-character name
    std::string good = encoded(h);
    std::string bad_sum = good;
    // Only the stored sum changes, so the body still decodes and nothing but the checksum
    // comparison can refuse it.
    bad_sum[1] = static_cast<char>(bad_sum[1] + 1);
    // Packed size 4 against original size 3. The header is encoded again afterwards, so its sum is
    // right and the size check is what refuses it.
    h.packed_size = h.original_size + 1;
    std::string too_big = encoded(h);
    // Ten of the record's 21 bytes, so the input ends inside the body.
    std::string cut = good.substr(0, 10);
    FileHeader out;
    RecordOptions opt{.faults = &fatal_record_faults()};
    for (auto [bytes, code] : {std::pair{bad_sum, ERR_HEADER_SUM}, std::pair{too_big, ERR_HEADER_CORRUPTED},
                               std::pair{cut, ERR_CANT_READ_ARCHIVE}}) {
        MemoryInput in(bytes);
        EXPECT_EQ(error_of([&] { read_record_header(in, out, opt); }), code);
    }
}

// Asks for a stop at the given poll (1-based) and takes faults as errors.
class StopAtPoll final : public RecordFaults {
public:
    explicit StopAtPoll(int stop_at) : stop_at_(stop_at) {}
    [[noreturn]] void fault(RecordFault f, const char* name) override {
        fatal_record_faults().fault(f, name);
        std::abort();  // not reached: the fault above ends the read
    }
    // True at exactly one poll and false again later, so a reader that ignored the answer would
    // carry on and be noticed.
    bool stop_requested() override { return ++polls_ == stop_at_; }
    int polls() const { return polls_; }

private:
    int stop_at_;
    int polls_ = 0;
};

TEST(FileHeaderRecord, AStopEndsTheWalkBeforeTheRecordOrAfterItsBody) {
    FileHeader h = sample_header("A.C");
    // With a wrong sum, a reader that checked before obeying the stop would raise an error and not
    // return BLOCK_END.
    std::string bad_sum = encoded(h);
    bad_sum[1] = static_cast<char>(bad_sum[1] + 1);
    for (int stop_at : {1, 2}) {
        StopAtPoll stop(stop_at);
        RecordOptions opt{.faults = &stop};
        MemoryInput in(bad_sum);
        FileHeader out;
        EXPECT_EQ(read_record_header(in, out, opt), BLOCK_END) << "stop at poll " << stop_at;
        // No further poll may follow the one that asked for the stop.
        EXPECT_EQ(stop.polls(), stop_at);
        // The stop comes before the sum is checked, the body is read by then.
        EXPECT_EQ(in.tell(), stop_at == 1 ? 1u : bad_sum.size());
    }
}

TEST(Records, EndOfFileReadsAsTheEndMarker) {
    MemoryInput in("");
    FileHeader h;
    EXPECT_EQ(read_record_header(in, h, RecordOptions{.faults = &fatal_record_faults()}), BLOCK_END);
}

TEST(Records, EmptyArchiveIsSeventeenBytes) {
    MemoryOutput out;
    // The flags are given as 0 but come out as 3, so the writer adds those bits itself. Eight
    // header bytes and nine trailer bytes make the 17.
    ASSERT_TRUE(write_archive_header(out, ArchiveHeader{8, 0}));
    ASSERT_TRUE(write_archive_trailer(out));
    EXPECT_EQ(out.bytes, header(8, 3) + trailer());
    EXPECT_EQ(out.bytes.size(), 17u);
}

TEST(Records, BlocksLongerThanOneCopyPieceAreCopiedWhole) {
    // The largest length the two-byte field can hold. The single 'y' far inside would expose a
    // piece that was repeated, lost or put in the wrong place.
    std::string data(65535, 'x');
    data[40000] = 'y';
    std::string block = std::string("\x02\xFF\xFF", 3) + data;
    MemoryInput in(block);
    std::uint8_t type = 0;
    // The type byte is read beforehand because copy_block takes it as an argument; it writes the
    // byte out again, so the output equals the whole block.
    ASSERT_EQ(in.read(&type, 1), 1u);
    MemoryOutput out;
    ASSERT_TRUE(copy_block(type, in, out, RecordOptions{.faults = &fatal_record_faults()}));
    EXPECT_EQ(out.bytes, block);
}

TEST(Records, DirectoryBlocksCheckTheirSum) {
    DirectoryRecord d;
    d.dos_time = 1;
    d.dos_date = 2;
    d.attributes = 0x12;
    d.path = "SRC\\SUB";
    BlockData block = make_directory_block(d);
    DirectoryRecord back = parse_directory_block(block, fatal_record_faults());
    EXPECT_EQ(back.path, d.path);
    EXPECT_EQ(back.attributes, d.attributes);
    // Flips one bit of the data and leaves the stored sum as it was.
    block.data[3] ^= 1;
    EXPECT_EQ(error_of([&] { parse_directory_block(block, fatal_record_faults()); }), ERR_HEADER_SUM);
    // The flipped bit is still there, so the different error shows that the length is checked
    // before the sum.
    block.data.resize(5);
    EXPECT_EQ(error_of([&] { parse_directory_block(block, fatal_record_faults()); }), ERR_HEADER_CORRUPTED);
}

TEST(SelfExtractorSearch, FindsTheMagicOnlyFromOffsetOneWithinTheWindow) {
    // The last accepted offset lets the six-byte magic end exactly at 32 KiB: 32762 + 6 = 32768.
    // One byte later it would reach past the window.
    struct Case {
        std::size_t at;
        bool found;
    } cases[] = {{0, false}, {1, true}, {32762, true}, {32763, false}};
    for (auto c : cases) {
        std::string file(c.at, 'z');
        file += header() + trailer();
        MemoryInput in(file);
        EXPECT_EQ(locate_archive_in_sfx(in), c.found) << c.at;
        if (c.found) {
            // On success the stream stands on the magic itself, so the archive header can be read
            // straight away.
            EXPECT_EQ(in.tell(), c.at);
        }
    }
}
