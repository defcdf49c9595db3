// Proves the comment block: write_comment reads its source as DOS text
// (CR LF as LF, Ctrl-Z ends it), keeps at most 8192 characters and lays
// out the block; show_comment checks the CRC, reads the old field order,
// shows texts longer than one chunk whole, and stays in step with the
// record length whatever the inner lengths claim (the entry after the
// comment must still extract).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "cli/ProgramSettings.h"
#include "ops/Comment.h"
#include "tests/ops_read/OpsReadSupport.h"
#include "tests/support/FatalError.h"

namespace {

// L and the inner word are taken as given, not worked out from the data, so a case can claim
// lengths its bytes do not have. A truthful stored block has L = data size + 7: two bytes for the
// word, one for the method and four for the CRC.
std::string comment_block(std::uint8_t type, std::uint16_t length, std::uint16_t word,
                          std::uint8_t method, std::uint32_t crc, const std::string& data) {
    std::string b(1, static_cast<char>(type));
    return b + le16(length) + le16(word) + static_cast<char>(method) + le32(crc) + data;
}

// The expected block for text that was not packed: "ab" gives L = 9 and a text length of 2. A test
// comparing against it must set method 0 or use text too short to shrink.
std::string stored_comment(const std::string& text) {
    return comment_block(BLOCK_COMMENT, static_cast<std::uint16_t>(text.size() + 7),
                         static_cast<std::uint16_t>(text.size()), 0, crc_of(text), text);
}

class Comment : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_state('C');
        write_file(source_, "");
    }
    // The block write_comment produces for the given source name.
    std::string written_block(const std::string& source_name) {
        dos::File temp;
        EXPECT_TRUE(temp.open(temp_.c_str(), dos::File::Mode::create));
        ArchiveRun run;
        run.settings = &run_settings();
        run.temp = &temp;
        write_comment(run, source_name.c_str());
        // The write position must end at the end of the file, so that whatever is written next
        // follows the block directly.
        EXPECT_EQ(temp.tell(), temp.length());
        temp.close();
        return read_file(temp_);
    }
    // Must stay declared before the two paths, whose initializers use it.
    ScratchDir dir_;
    std::string source_ = dir_ / "NOTE.TXT";
    std::string temp_ = dir_ / "TEMP.VAK";
};

}  // namespace

TEST_F(Comment, SourceIsReadAsDosText) {
    struct Case {
        std::string source, text;
    };
    // A lone CR is kept, while CR LF counts as one character toward the limit: 8191 letters and
    // the line end make exactly 8192, and "zz" is dropped. The literal after \x1A is split because
    // "a" and "f" would otherwise be read as more hex digits.
    const Case cases[] = {
        {"", ""},
        {"ab", "ab"},
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"bare\rcr\r", "bare\rcr\r"},
        {"cut\x1A" "after", "cut"},
        {std::string(9000, 'x'), std::string(8192, 'x')},
        {std::string(8191, 'y') + "\r\nzz", std::string(8191, 'y') + "\n"},
    };
    mutable_run_settings().pack_method = 0;  // the text itself, to compare
    for (const Case& c : cases) {
        write_file(source_, c.source);
        EXPECT_EQ(written_block(source_), stored_comment(c.text)) << c.source.substr(0, 20);
    }
}

TEST_F(Comment, EmptySourceGivesTheSevenByteBlock) {
    // Ten bytes in all: the type, L = 7, then seven zero bytes for text length, method and CRC.
    // The explicit size is needed because the literal contains NULs.
    EXPECT_EQ(written_block(source_), std::string("\x07\x07\x00\x00\x00\x00\x00\x00\x00\x00", 10));
}

TEST_F(Comment, ConsoleNameInAnyCaseReadsStandardInput) {
    write_file(source_, "typed\r\ntext\n");
    // Descriptor 0 belongs to the whole process, so it is saved here and put back before the
    // comparison; otherwise later tests would read the note file as their input.
    const int saved = dup(0);
    const int fd = open(source_.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    const std::string block = written_block("cOn");
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(block, stored_comment("typed\ntext\n"));
}

TEST_F(Comment, MissingSourceIsErrorEight) {
    try {
        written_block(dir_ / "NONE.TXT");
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, ERR_CANT_OPEN_SOURCE);
        EXPECT_EQ(e.name, dir_ / "NONE.TXT");
    }
}

TEST_F(Comment, ShownBlocksAreCheckedAndTheWalkStaysInStep) {
    struct Case {
        const char* what;
        std::string block;
        std::uint32_t errors;
    };
    const std::string long_text(40000, 'L');
    // The 40000-character text is well above the 8192 that write_comment keeps, so reading must
    // not assume that limit. An unknown comment method counts no error, unlike an entry with an
    // unknown method.
    const Case cases[] = {
        {"stored", stored_comment("hello\nworld"), 0},
        {"empty", stored_comment(""), 0},
        {"longer than one chunk", stored_comment(long_text), 0},
        {"old form, L = 12", comment_block(BLOCK_OLD_COMMENT, 12, 5, 0, crc_of("abcde"), "abcde"), 0},
        {"wrong crc", comment_block(BLOCK_COMMENT, 12, 5, 0, crc_of("abcde") ^ 1, "abcde"), 1},
        {"text length beyond the record",
         comment_block(BLOCK_COMMENT, 12, 500, 0, crc_of("abcde"), "abcde"), 1},
        {"old form, packed length beyond the record",
         comment_block(BLOCK_OLD_COMMENT, 12, 900, 4, 0, "abcde"), 1},
        {"record too short for its fields", block_bytes(BLOCK_COMMENT, "abc"), 1},
        {"unknown method", comment_block(BLOCK_COMMENT, 12, 5, 9, 0, "abcde"), 0},
    };
    mutable_run_settings().command = 'X';
    mutable_run_settings().overwrite_mode = 1;
    mutable_run_settings().dest_dir = dir_.path() + "/";
    const std::string archive = dir_ / "ARC.VAK";
    for (const Case& c : cases) {
        error_count = 0;
        // Removes the file left by the previous case, which would otherwise satisfy the check
        // below even if this walk had lost step.
        remove((dir_ / "NEXT.TXT").c_str());
        write_file(archive, archive_of(c.block + entry_bytes(stored_header("NEXT.TXT", "next"), "next")));
        walk_archive(archive);
        EXPECT_EQ(error_count, c.errors) << c.what;
        EXPECT_EQ(read_file(dir_ / "NEXT.TXT"), "next") << c.what;
    }
}

TEST_F(Comment, ShortStoredCommentIsErrorFive) {
    const std::string archive = dir_ / "ARC.VAK";
    // The whole block is 3 + 7 + 9 = 19 bytes; 14 of them keep every field but only "trun" of the
    // text, so the read of the data comes up short.
    write_file(archive, archive_header_bytes() + stored_comment("truncated").substr(0, 14));
    mutable_run_settings().command = 'T';
    try {
        walk_archive(archive);
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, ERR_CANT_READ_ARCHIVE);
        EXPECT_EQ(e.name, archive);
    }
}
