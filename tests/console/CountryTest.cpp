// Proves name upper-casing (ASCII letters, and the code page's rule for
// bytes 128..255) and the creation of the directories that lead to a path:
// outermost first, nothing for bare names, the root or a drive's root, and
// the path given back unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "console/Country.h"
#include "tests/support/RunProgram.h"

TEST(UpperCase, AsciiAndHighBytes) {
    char name[] = "abc.TXT-z{}~\x7f";
    EXPECT_EQ(upper_case_name(name), name);
    EXPECT_STREQ(name, "ABC.TXT-Z{}~\x7f");
    // Code page 437: small letters with a capital take it, the others lose
    // their accent; every other byte stays.
    struct Case {
        unsigned char byte, upper;
    };
    const Case cases[] = {{0x82, 0x90}, {0x81, 0x9A}, {0x84, 0x8E}, {0xA4, 0xA5}, {0x85, 'A'},
                          {0x98, 'Y'},  {0x80, 0x80}, {0x90, 0x90}, {0xE1, 0xE1}, {0xFF, 0xFF}};
    for (const Case& c : cases) {
        char text[3] = {'e', char(c.byte), '\0'};
        upper_case_name(text);
        EXPECT_EQ(text[0], 'E');
        EXPECT_EQ(static_cast<unsigned char>(text[1]), c.upper) << int(c.byte);
    }
}

namespace {

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs make_parent_directories inside a scratch directory.
class ParentDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_));
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }
    void make(const std::string& path, char separator) {
        std::string buffer = path;
        make_parent_directories(buffer.data(), separator);
        EXPECT_EQ(buffer, path) << "the path is given back as it was";
    }
    ScratchDir scratch_;
    char old_cwd_[4096];
};

}  // namespace

TEST_F(ParentDirectories, CreatesEachLevel) {
    make("A\\B\\FILE.TXT", '\\');
    EXPECT_TRUE(is_dir(scratch_ / "A"));
    EXPECT_TRUE(is_dir(scratch_ / "A/B"));
    EXPECT_FALSE(file_exists(scratch_ / "A/B/FILE.TXT"));
    // Existing levels are no obstacle.
    make("A/B/C/D", '/');
    EXPECT_TRUE(is_dir(scratch_ / "A/B/C"));
}

TEST_F(ParentDirectories, CreatesNothingAboveARoot) {
    for (const char* path : {"FILE", "\\FILE", "C:\\FILE", "X\\"}) make(path, '\\');
    // Only "X\\" has a directory before its (empty) last component.
    EXPECT_TRUE(is_dir(scratch_ / "X"));
    EXPECT_FALSE(file_exists(scratch_ / "FILE"));
    // The other separator is not a separator of this run.
    make("P/Q", '\\');
    EXPECT_FALSE(file_exists(scratch_ / "P"));
}
