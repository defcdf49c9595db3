// Proves that damaged and hostile archives end in an orderly way: an
// archive cut at every byte offset is read by l, t and x without a crash
// or a hang, each run ending with a clear message; length fields pointing
// past the end, blocks longer than the transfer buffer and sizes near
// 4 GiB are handled without reading or writing out of bounds; an archive
// that ends right after its last entry, and the 17-byte empty archive, are
// read without error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format/Crc32.h"
#include "format/archive_format.h"
#include "tests/faults/FaultHelpers.h"
#include "tests/support/MemoryStreams.h"

namespace {

// A small archive made by vak itself: packed and stored entries, a stored
// directory and a comment.
std::string sample_archive(const ScratchDir& dir) {
    std::filesystem::create_directories(dir / "SUB");
    write_file(dir / "SUB/TEXT.TXT", sample_bytes(700, 9));
    write_file(dir / "TINY.TXT", "ab");
    write_file(dir / "NOTE.TXT", "comment text\n");
    EXPECT_EQ(run_vak({"a", "-S", "ARC", "*.TXT"}, in_dir(dir.path())).status, 0);
    EXPECT_EQ(run_vak({"c", "ARC", "NOTE.TXT"}, in_dir(dir.path())).status, 0);
    return read_file(dir / "ARC.VAK");
}

std::string file_header_record(const char* name, std::uint8_t method, std::uint32_t packed,
                               std::uint32_t original, std::uint32_t crc = 0) {
    FileHeader h;
    h.crc = crc;
    h.method = method;
    h.packed_size = packed;
    h.original_size = original;
    std::snprintf(h.stored_name, sizeof h.stored_name, "%s", name);
    h.header_size = static_cast<std::uint8_t>(18 + std::strlen(name));
    MemoryOutput out;
    write_file_header(out, h);
    return out.bytes;
}

std::string archive_start() {
    MemoryOutput out;
    write_archive_header(out, ArchiveHeader{});
    return out.bytes;
}

RunResult run_in(const ScratchDir& dir, std::vector<std::string> args) {
    return run_vak(args, in_dir(dir.path()));
}

}  // namespace

TEST(HostileArchive, TruncatedAtEveryOffsetEndsInOrder) {
    ScratchDir source;
    std::string archive = sample_archive(source);
    ASSERT_GT(archive.size(), 100u);
    for (std::size_t cut = 0; cut < archive.size(); ++cut) {
        ScratchDir dir;
        write_file(dir / "CUT.VAK", archive.substr(0, cut));
        for (const char* command : {"l", "t", "x"}) {
            RunResult r = run_in(dir, {command, "CUT"});
            ASSERT_TRUE(is_orderly_status(r.status))
                << command << " at " << cut << " ended with " << r.status << "\n" << r.err;
            if (r.status != 0 && r.status != 128) {
                EXPECT_FALSE(r.err.empty()) << command << " at " << cut << ": no message";
            }
        }
    }
}

TEST(HostileArchive, LengthsPointingPastTheEnd) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"stored entry longer than the file", archive_start() + file_header_record("A.TXT", 0, 5000, 5000) + "abc"},
        {"packed entry longer than the file", archive_start() + file_header_record("A.TXT", 4, 5000, 9000) + "abc"},
        {"block longer than the file", archive_start() + std::string("\x02\xFF\xFF", 3) + "xyz"},
        {"sizes near 4 GiB", archive_start() + file_header_record("BIG.TXT", 0, 0xFFFFFFF0u, 0xFFFFFFF0u) + "x"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_file(dir / "BAD.VAK", c.bytes);
        for (const char* command : {"l", "t", "x", "d"}) {
            std::vector<std::string> args = {command, "BAD"};
            if (std::string(command) == "d") args.push_back("A.TXT");
            RunResult r = run_in(dir, args);
            EXPECT_TRUE(is_orderly_status(r.status)) << c.what << ", " << command << ": " << r.status;
        }
        EXPECT_EQ(run_files_in(dir.path()), std::vector<std::string>{}) << c.what;
    }
}

TEST(HostileArchive, BlocksLongerThanTheTransferBufferAreCopiedWhole) {
    std::string payload(40000, 'q');
    payload[33000] = 'Q';
    std::string bytes = archive_start() + std::string("\x02\x40\x9C", 3) + payload +
                        file_header_record("A.TXT", 0, 2, 2) + "hi";
    MemoryOutput trailer_out;
    write_archive_trailer(trailer_out);
    bytes += trailer_out.bytes;
    ScratchDir dir;
    write_file(dir / "BIG.VAK", bytes);
    write_file(dir / "B.TXT", "new");
    ASSERT_EQ(run_in(dir, {"a", "-m0", "BIG", "B.TXT"}).status, 0);
    std::string after = read_file(dir / "BIG.VAK");
    EXPECT_NE(after.find(std::string("\x02\x40\x9C", 3) + payload), std::string::npos);
    RunResult listed = run_in(dir, {"l", "BIG"});
    EXPECT_EQ(listed.status, 0) << listed.err;
}

TEST(HostileArchive, ArchivesWithoutTrailerOrEntriesAreReadWithoutErrorUnlessCut) {
    ScratchDir dir;
    MemoryOutput end;
    write_archive_trailer(end);
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, reinterpret_cast<const std::uint8_t*>("hi"), 2);
    const std::string entry = file_header_record("A.TXT", 0, 2, 2, ~crc) + "hi";
    // No trailer, but the end marker: sound. Without the end marker the
    // archive may have been cut short, which t, l and x say.
    write_file(dir / "BARE.VAK", archive_start() + entry + std::string(1, '\0'));
    write_file(dir / "CUT.VAK", archive_start() + entry);
    write_file(dir / "EMPTY.VAK", archive_start() + end.bytes);
    ASSERT_EQ(read_file(dir / "EMPTY.VAK").size(), 17u);

    for (const char* command : {"l", "t"}) {
        RunResult bare = run_in(dir, {command, "BARE"});
        EXPECT_EQ(bare.status, 0) << command << bare.err;
        RunResult cut = run_in(dir, {command, "CUT"});
        EXPECT_EQ(cut.status, 28) << command << cut.err;
        EXPECT_NE(cut.err.find("may be truncated"), std::string::npos) << command << cut.err;
        RunResult empty = run_in(dir, {command, "EMPTY"});
        EXPECT_EQ(empty.status, 128) << command << empty.err;
        EXPECT_EQ(empty.err.find("!\a"), std::string::npos) << empty.err;
    }
}
