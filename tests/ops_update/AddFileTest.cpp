// Proves the parts of adding a file that decide what is written: the
// stored-name forms of every path mode and the drive rule, the absolute
// path with "." and "..", the copy-extension rule, and a stored entry's
// header, data and refusal of names the format cannot hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "cli/ProgramSettings.h"
#include "ops/RunSettings.h"
#include "console/Errors.h"
#include "format/Crc32.h"
#include "dos/PathNames.h"
#include "ops/AddFile.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/RunProgram.h"

namespace {

// Each test runs with default settings, command 'A' and a scratch directory as the current
// directory, so a relative name such as HELLO.TXT means a file in that directory. Settings,
// current directory and error_count belong to the whole process, so what one test changes must not
// reach the next.
class AddFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh RunSettings drops the path_mode, keep_drive and pack_method that an earlier test
        // may have left.
        mutable_run_settings() = RunSettings{};
        mutable_run_settings().command = 'A';
        // Given a null buffer, getcwd allocates the string itself, which is why TearDown has to
        // free it.
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        // The current directory as it appears in a full stored name.
        cwd_ = dir_.path();
        // Full stored names come out in upper case, so the expected directory is raised before the
        // tables build on it.
        std::transform(cwd_.begin(), cwd_.end(), cwd_.begin(), ::toupper);
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the process has left the scratch
        // directory by the time dir_ goes.
        EXPECT_EQ(chdir(old_), 0);
        free(old_);
    }
    ScratchDir dir_;
    char* old_ = nullptr;
    std::string cwd_;
};

// Reads from the start in pieces of up to 4096 bytes until read returns 0. This leaves the
// position at the end of the file, not where the caller had it.
std::string read_back(dos::File& f) {
    std::string bytes;
    f.seek(0);
    std::uint8_t b[4096];
    for (std::size_t n; (n = f.read(b, sizeof b)) != 0;) bytes.append(reinterpret_cast<char*>(b), n);
    return bytes;
}

}  // namespace

TEST_F(AddFile, StoredNameFormsOfEveryPathMode) {
    // Mode 0 keeps the path as given, 1 drops its first directory (SRC/SUB/A.C becomes SUB/A.C), 3
    // keeps the last name only, and 2 makes the path absolute. The drive appears only with
    // keep_drive, and mode 2 then adds C: even when none was typed.
    struct Case { int mode; bool keep_drive; std::string path; std::string stored; };
    const Case cases[] = {
        {0, false, "SRC/A.C", "SRC/A.C"},          {0, false, "C:DATA.TXT", "DATA.TXT"},
        {0, true, "C:DATA.TXT", "C:DATA.TXT"},     {1, false, "SRC/SUB/A.C", "SUB/A.C"},
        {1, false, "A.C", "A.C"},                  {3, false, "SRC/SUB/A.C", "A.C"},
        {3, false, "A.C", "A.C"},                  {2, false, "SRC/A.C", cwd_ + "/SRC/A.C"},
        {2, false, "./SRC/../X.C", cwd_ + "/X.C"}, {2, false, "/A.C", "/A.C"},
        {2, false, "//A.C", "/A.C"},               {2, true, "SRC/A.C", "C:" + cwd_ + "/SRC/A.C"},
        {2, true, "/A.C", "C:/A.C"},               {2, false, "C:/X/../../A.C", "/A.C"},
        {2, false, "D:A.C", "A.C"},  // no such drive: the path as found, drive dropped
    };
    for (const Case& c : cases) {
        mutable_run_settings().path_mode = static_cast<std::uint8_t>(c.mode);
        mutable_run_settings().keep_drive = c.keep_drive;
        EXPECT_EQ(stored_name_for(run_settings(), c.path), c.stored) << "p" << c.mode << (c.keep_drive ? "+drive " : " ") << c.path;
    }
}

// Guards stored names that x could not restore or that named one file two
// ways: "." components and repeated separators go, and so do a leading
// separator and everything up to a ".." component (reported as removed).
TEST_F(AddFile, StoredNamesAreNormalAndExtractable) {
    // The last field is the exact text reported as cut. A ".." is not resolved but removed with
    // all before it, so A/../B.TXT loses "A/../". Mode 1 drops its directory first: ../../SRC/A.C
    // becomes ../SRC/A.C, and only the remaining "../" is reported.
    struct Case { int mode; bool keep_drive; std::string path; std::string stored; std::string removed; };
    const Case cases[] = {
        {0, false, "./P.TXT", "P.TXT", ""},          {0, false, "A//B/./C.TXT", "A/B/C.TXT", ""},
        {0, false, "../UP.TXT", "UP.TXT", "../"},    {0, false, "../../A/UP.TXT", "A/UP.TXT", "../../"},
        {0, false, "A/../B.TXT", "B.TXT", "A/../"},  {0, false, "/ETC/HOSTS", "ETC/HOSTS", "/"},
        {0, false, "C:/ETC/HOSTS", "ETC/HOSTS", "/"}, {0, true, "C:/ETC/HOSTS", "C:/ETC/HOSTS", ""},
        {0, true, "C:../X", "C:X", "../"},           {1, false, "./SRC/A.C", "A.C", ""},
        {1, false, "../SRC/A.C", "SRC/A.C", ""},     {1, false, "../../SRC/A.C", "SRC/A.C", "../"},
        {3, false, "../A.C", "A.C", ""},
        {2, false, "../A.C", cwd_.substr(0, cwd_.rfind('/')) + "/A.C", ""},  // absolute by choice
    };
    for (const Case& c : cases) {
        mutable_run_settings().path_mode = static_cast<std::uint8_t>(c.mode);
        mutable_run_settings().keep_drive = c.keep_drive;
        // A new string for each case keeps the report of one path from satisfying the check of the
        // next.
        std::string removed;
        EXPECT_EQ(stored_name_for(run_settings(), c.path, &removed), c.stored) << "p" << c.mode << " " << c.path;
        EXPECT_EQ(removed, c.removed) << "p" << c.mode << " " << c.path;
    }
}

// Going above the root stays at the root. No directory A or B is created here, so the last result
// has to come from the text of the path and the current directory alone.
TEST_F(AddFile, FullPathOfTheRootAndAboveIt) {
    std::string full;
    ASSERT_TRUE(dos::make_full_path("/", mutable_run_settings().path_separator, full));
    EXPECT_EQ(full, "C:/");
    ASSERT_TRUE(dos::make_full_path("/../..", mutable_run_settings().path_separator, full));
    EXPECT_EQ(full, "C:/");
    ASSERT_TRUE(dos::make_full_path("A/./B/..", mutable_run_settings().path_separator, full));
    EXPECT_EQ(full, "C:" + cwd_ + "/A");
}

// A shorter extension must not match as the beginning of a listed one, as .Z or .ZI would with
// .ZIP. One character is refused even when the list holds exactly that extension, and with several
// points the last one counts.
TEST_F(AddFile, CopyExtensionsMatchOnlyThreeCharacterExtensions) {
    struct Case { const char* path; const char* list; bool stored; };
    const Case cases[] = {
        {"X.ZIP", DEFAULT_COPY_EXTENSIONS, true}, {"DIR/X.VAK", DEFAULT_COPY_EXTENSIONS, true},
        {"X.Z", DEFAULT_COPY_EXTENSIONS, false},  {"X", DEFAULT_COPY_EXTENSIONS, false},
        {"X.C", ".C", false},                     {"X.ZI", DEFAULT_COPY_EXTENSIONS, false},
        {"X.TXT", DEFAULT_COPY_EXTENSIONS, false}, {"A.B.ARJ", DEFAULT_COPY_EXTENSIONS, true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_copy_extension(c.path, c.list), c.stored) << c.path;
}

TEST_F(AddFile, StoresAFileWithItsHeaderAndData) {
    write_file(dir_ / "HELLO.TXT", "hello, world\n");
    write_file(dir_ / "EMPTY", "");
    // Method 0 stores the data unpacked, so both size fields must read 13.
    mutable_run_settings().pack_method = 0;
    dos::File temp;
    ASSERT_TRUE(temp.open((dir_ / "T").c_str(), dos::File::Mode::create));
    ArchiveRun run;
    // The run holds plain pointers to the settings and the temporary file, so both must outlive
    // it.
    run.settings = &run_settings();
    run.temp = &temp;
    ASSERT_TRUE(add_file(run, "HELLO.TXT", "HELLO.TXT", false));
    // run.header describes the entry just added, so it is checked before the next add_file
    // replaces its contents.
    EXPECT_EQ(run.header.original_size, 13u);
    ASSERT_TRUE(add_file(run, "EMPTY", "EMPTY", false));
    EXPECT_EQ(run.header.crc, 0u);
    const std::string bytes = read_back(temp);
    // First entry: header size, sum, method 0, sizes 13, ..., name, data.
    ASSERT_EQ(bytes.size(), (2 + 18 + 9 + 13) + (2 + 18 + 5u));
    // The size byte leaves out itself and the sum byte: 18 fixed bytes and 9 of name give 27, so
    // the name starts at offset 20 and the data at 29.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 18 + 9);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(le32_at(bytes, 3), 13u);
    EXPECT_EQ(le32_at(bytes, 7), 13u);
    EXPECT_EQ(le32_at(bytes, 16), 0xF4247453u) << "CRC-32 of the contents, complemented";
    EXPECT_EQ(bytes.substr(20, 9), "HELLO.TXT");
    EXPECT_EQ(bytes.substr(29, 13), "hello, world\n");
    // The first entry takes 2 + 18 + 9 + 13 = 42 bytes, which puts the second name at 62. With no
    // length given, substr runs to the end, so this also shows that nothing follows the empty
    // file's header.
    EXPECT_EQ(bytes.substr(42 + 20), "EMPTY");
}

TEST_F(AddFile, RefusesNamesTooLongOrMissingFilesWithoutWriting) {
    // The whole path has 120 + 1 + 120 + 6 = 247 characters. With the 18 fixed bytes that makes
    // 265, more than the one-byte header size can hold, while each component is still short enough
    // for the file system.
    const std::string deep = std::string(120, 'D') + "/" + std::string(120, 'E');
    ASSERT_EQ(system(("mkdir -p " + dir_ / deep).c_str()), 0);
    const std::string long_path = deep + "/F.TXT";
    write_file(dir_ / long_path, "x");
    dos::File temp;
    ASSERT_TRUE(temp.open((dir_ / "T").c_str(), dos::File::Mode::create));
    ArchiveRun run;
    run.settings = &run_settings();
    run.temp = &temp;
    // The count is global, so the checks compare against its value on entry, and the last line
    // puts that value back.
    const std::uint32_t errors = error_count;
    EXPECT_FALSE(add_file(run, long_path, long_path, false));
    EXPECT_EQ(error_count, errors + 1);
    EXPECT_FALSE(add_file(run, "MISSING.TXT", "MISSING.TXT", false));
    EXPECT_EQ(error_count, errors + 2) << "a missing file is counted too";
    // Both refusals must come before the first byte is written, or the archive would hold a broken
    // entry.
    EXPECT_EQ(temp.tell(), 0u);
    mutable_run_settings().path_mode = 3;
    EXPECT_TRUE(add_file(run, long_path, long_path, false)) << "its final name alone fits";
    EXPECT_EQ(std::string(run.header.stored_name), "F.TXT");
    error_count = errors;
}
