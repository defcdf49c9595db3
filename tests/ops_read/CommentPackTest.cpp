// Proves packed comments: a long repetitive text is written packed (the
// run's method, L = packed size + 7) and reads back whole with a good CRC;
// text that packing cannot shrink is stored; and a packed comment longer
// than one decoded chunk is decoded and checked in chunks, leaving the walk
// in step.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/ProgramSettings.h"
#include "dos/Dos.h"
#include "ops/Comment.h"
#include "pack/Pack.h"
#include "tests/ops_read/OpsReadSupport.h"
#include "tests/pack/PackHelpers.h"

namespace {

std::string repetitive_text(std::size_t n) {
    std::string text;
    while (text.size() < n) text += "The comment repeats itself, line after line.\n";
    text.resize(n);
    return text;
}

class CommentPacking : public ::testing::Test {
protected:
    void SetUp() override { reset_run_state('C'); }
    std::string written_block(const std::string& source_text) {
        write_file(source_, source_text);
        dos::File temp;
        EXPECT_TRUE(temp.open(temp_.c_str(), dos::File::Mode::create));
        ArchiveRun run;
        run.settings = &run_settings();
        run.temp = &temp;
        write_comment(run, source_.c_str());
        EXPECT_EQ(temp.tell(), temp.length());
        temp.close();
        return read_file(temp_);
    }
    // Walks an archive of the block and one entry with x; the entry must
    // come out whatever the comment did.
    void show_then_extract(const std::string& block) {
        mutable_run_settings().command = 'X';
        mutable_run_settings().overwrite_mode = 1;
        mutable_run_settings().dest_dir = dir_.path() + "/";
        const std::string archive = dir_ / "ARC.VAK";
        write_file(archive, archive_of(block + entry_bytes(stored_header("NEXT.TXT", "next"), "next")));
        walk_archive(archive);
        EXPECT_EQ(read_file(dir_ / "NEXT.TXT"), "next");
    }
    ScratchDir dir_;
    std::string source_ = dir_ / "NOTE.TXT";
    std::string temp_ = dir_ / "TEMP.VAK";
};

}  // namespace

TEST_F(CommentPacking, RepetitiveTextIsPackedAndReadsBack) {
    const std::string text = repetitive_text(6000);
    const std::string block = written_block(text);
    ASSERT_GE(block.size(), 10u);
    const std::uint16_t length = static_cast<std::uint8_t>(block[1]) | static_cast<std::uint8_t>(block[2]) << 8;
    EXPECT_EQ(block[0], BLOCK_COMMENT);
    EXPECT_EQ(block.size(), 3u + length);
    EXPECT_LT(length, 1000u);
    EXPECT_EQ(block.substr(3, 2), le16(6000));
    EXPECT_EQ(block[5], 4);
    EXPECT_EQ(block.substr(6, 4), le32(crc_of(text)));
    show_then_extract(block);
    EXPECT_EQ(error_count, 0u);
}

TEST_F(CommentPacking, TextThatDoesNotShrinkIsStored) {
    // Noise over the whole code page; the source file holds its UTF-8 form.
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    noise.erase(std::remove(noise.begin(), noise.end(), '\r'), noise.end());
    noise.erase(std::remove(noise.begin(), noise.end(), '\x1A'), noise.end());
    noise.erase(std::remove(noise.begin(), noise.end(), '\0'), noise.end());
    for (const std::string& text : {std::string("ab"), noise}) {
        const std::string block = written_block(dos::cp437_to_utf8(text.c_str()));
        EXPECT_EQ(block, std::string(1, '\x07') + le16(static_cast<std::uint16_t>(text.size() + 7)) +
                             le16(static_cast<std::uint16_t>(text.size())) + std::string(1, '\0') +
                             le32(crc_of(text)) + text)
            << text.size();
    }
}

TEST_F(CommentPacking, PackedTextLongerThanOneChunkIsShownWhole) {
    const std::string text = repetitive_text(50000);
    const packtest::Packed packed = packtest::pack(text, PackSettings{});
    ASSERT_FALSE(packed.overflow);
    const std::string fields = le16(static_cast<std::uint16_t>(text.size())) + std::string(1, '\x04');
    for (std::uint32_t crc : {crc_of(text), crc_of(text) ^ 1}) {
        error_count = 0;
        show_then_extract(block_bytes(BLOCK_COMMENT, fields + le32(crc) + packed.bytes));
        EXPECT_EQ(error_count, crc == crc_of(text) ? 0u : 1u);
    }
}
