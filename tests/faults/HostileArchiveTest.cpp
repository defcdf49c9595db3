// Proves that damaged and hostile archives end in an orderly way: an
// archive cut at every byte offset is read by l, t and x without a crash
// or a hang, every cut ending with an error status and a clear message
// (a cut between records leaves the archive without its end marker, so
// it may have lost entries); length fields pointing past the end, blocks longer
// than the transfer buffer and sizes near 4 GiB are handled without
// reading or writing out of bounds; an archive that ends right after its
// last entry, and the 17-byte empty archive, are read without error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/faults/FaultHelpers.h"
#include "tests/support/ArchiveBuilder.h"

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
    FileHeader h = stored_header(name, "");
    h.crc = crc;
    h.method = method;
    h.packed_size = packed;
    h.original_size = original;
    return entry_bytes(h, "");
}

std::string archive_start() { return archive_header_bytes(); }

// One stretch of an archive's bytes, and whether an archive whose file
// ends inside it (for a boundary: right at its start) is damaged for l,
// which passes over entry data unread, and for t and x, which read it.
struct Piece {
    std::size_t start, end;
    const char* what;
    bool damaged_for_listing, damaged_for_reading;
};

// The pieces of an archive made of well-formed records: its header, each
// record's fixed part and its data, and the boundaries between records,
// where a file may end. Every archive ends with its end marker, so a file
// that ends anywhere before it is damaged.
std::vector<Piece> pieces_of(const std::string& archive) {
    std::vector<Piece> pieces = {{0, ARCHIVE_HEADER_SIZE, "archive header", true, true}};
    std::size_t at = ARCHIVE_HEADER_SIZE;
    while (at < archive.size()) {
        pieces.push_back({at, at + 1, "record boundary", true, true});
        const std::uint8_t type = static_cast<std::uint8_t>(archive[at]);
        if (type == BLOCK_END) break;
        if (type < FILE_HEADER_MIN) {
            const std::size_t data = le16_at(archive, at + 1);
            pieces.push_back({at + 1, at + 3, "block length", true, true});
            pieces.push_back({at + 3, at + 3 + data, type == BLOCK_TRAILER ? "trailer text" : "block data", true, true});
            at += 3 + data;
        } else {
            const std::size_t fixed = 2u + type, data = le32_at(archive, at + 3);
            pieces.push_back({at + 1, at + fixed, "entry header", true, true});
            pieces.push_back({at + fixed, at + fixed + data, "entry data", true, true});
            at += fixed + data;
        }
    }
    return pieces;
}

const Piece& piece_at(const std::vector<Piece>& pieces, std::size_t offset) {
    for (const Piece& p : pieces)
        if (offset >= p.start && offset < p.end) return p;
    return pieces.back();
}

RunResult run_in(const ScratchDir& dir, std::vector<std::string> args) {
    return run_vak(args, in_dir(dir.path()));
}

}  // namespace

TEST(HostileArchive, TruncatedAtEveryOffsetEndsInOrder) {
    ScratchDir source;
    std::string archive = sample_archive(source);
    ASSERT_GT(archive.size(), 100u);
    const std::vector<Piece> pieces = pieces_of(archive);
    for (std::size_t cut = 0; cut < archive.size(); ++cut) {
        ScratchDir dir;
        write_file(dir / "CUT.VAK", archive.substr(0, cut));
        const Piece& piece = piece_at(pieces, cut);
        for (const char* command : {"l", "t", "x"}) {
            RunResult r = run_in(dir, {command, "CUT"});
            ASSERT_TRUE(is_orderly_status(r.status))
                << command << " at " << cut << " ended with " << r.status << "\n" << r.err;
            const bool listing = std::string(command) == "l";
            const bool success = r.status == 0 || r.status == 128;
            if (listing ? piece.damaged_for_listing : piece.damaged_for_reading) {
                EXPECT_FALSE(success) << command << " cut at " << cut << " in the " << piece.what;
                EXPECT_FALSE(r.err.empty()) << command << " at " << cut << ": no message";
            } else {
                EXPECT_TRUE(success) << command << " cut at " << cut << " in the " << piece.what
                                     << ": " << r.status << r.err;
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
    bytes += trailer_bytes();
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
    const std::string entry = entry_bytes(stored_header("A.TXT", "hi"), "hi");
    // No trailer, but the end marker: sound. Without the end marker the
    // archive may have been cut short, which t, l and x say.
    write_file(dir / "BARE.VAK", archive_start() + entry + std::string(1, '\0'));
    write_file(dir / "CUT.VAK", archive_start() + entry);
    write_file(dir / "EMPTY.VAK", archive_start() + trailer_bytes());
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
