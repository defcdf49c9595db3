// Proves that DOS names reach the right host files: both separators, the
// one drive C: (root when absolute, current directory when relative),
// other drives failing, and case-insensitive lookup of every component
// (exact match first, else the first case-insensitive match in byte
// order), with creation reusing a name that differs only in case, and the
// same answers from a NameListingScope's one listing of a directory.
#include <gtest/gtest.h>

#include "dos/Dos.h"
#include "dos/HostNames.h"
#include "tests/dos/InScratchDir.h"

namespace {

using PathsTest = InScratchDir;

std::string content_of(const char* dos_path) {
    dos::File f;
    if (!f.open(dos_path, dos::File::Mode::read)) return "<cannot open>";
    std::string s;
    for (int c; (c = f.read_byte()) >= 0;) s += static_cast<char>(c);
    return s;
}

TEST_F(PathsTest, SeparatorsDrivesAndCaseFindTheSameFile) {
    make_dir("Src");
    make_dir("Src/sub");
    write_file("Src/sub/Main.c", "main");
    const std::string absolute = scratch().path() + "/SRC/SUB/MAIN.C";
    struct Case { std::string path; bool found; };
    const Case cases[] = {
        {"Src/sub/Main.c", true},       {"SRC\\SUB\\MAIN.C", true},
        {"src/SUB\\main.C", true},      {"C:SRC\\SUB\\MAIN.C", true},
        {"c:src/sub/main.c", true},     {"C:" + absolute, true},
        {absolute, true},               {".\\SRC\\..\\SRC\\SUB\\MAIN.C", true},
        {"SRC\\\\SUB\\MAIN.C", true},   {"D:SRC\\SUB\\MAIN.C", false},
        {"A:\\MAIN.C", false},          {"SRC\\MAIN.C", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dos::exists(c.path.c_str()), c.found);
        if (c.found) {
            EXPECT_EQ(content_of(c.path.c_str()), "main");
        }
    }
    std::string backslashed = "C:" + absolute;
    for (char& ch : backslashed) {
        if (ch == '/') ch = '\\';
    }
    EXPECT_TRUE(dos::exists(backslashed.c_str()));
}

TEST_F(PathsTest, ExactMatchWinsThenSmallestCaseInsensitiveMatch) {
    write_file("readme", "lower");
    write_file("ReadMe", "mixed");
    write_file("README", "upper");
    EXPECT_EQ(content_of("ReadMe"), "mixed");
    EXPECT_EQ(content_of("readme"), "lower");
    // "README" < "ReadMe" < "readme" in byte order: a name matching none
    // exactly takes the smallest.
    EXPECT_EQ(content_of("rEADME"), "upper");
    ASSERT_EQ(unlink("README"), 0);
    EXPECT_EQ(content_of("rEADME"), "mixed");
}

// Guards the shortcut for a path that exists exactly as typed: the same
// rule must hold for every directory on the way, whether the whole path is
// found at once or resolved one component at a time.
TEST_F(PathsTest, DirectoriesFollowTheSameRuleAsFiles) {
    make_dir("data");
    make_dir("DATA");
    write_file("data/f", "lower");
    write_file("DATA/f", "upper");
    write_file("data/only", "only lower");
    EXPECT_EQ(content_of("data/f"), "lower");
    EXPECT_EQ(content_of("DATA/f"), "upper");
    EXPECT_EQ(content_of("Data/f"), "upper");
    EXPECT_EQ(content_of("data/F"), "lower");
    // The exact directory wins even when only another spelling holds the file.
    EXPECT_EQ(content_of("DATA/only"), "<cannot open>");
    EXPECT_EQ(content_of("data/ONLY"), "only lower");
}

TEST_F(PathsTest, CreatingReusesANameThatDiffersOnlyInCase) {
    make_dir("Out");
    write_file("Out/Data.Txt", "old");
    dos::File f;
    ASSERT_TRUE(f.open("OUT\\DATA.TXT", dos::File::Mode::create));
    ASSERT_EQ(f.write(reinterpret_cast<const std::uint8_t*>("new"), 3), 3u);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(read_file("Out/Data.Txt"), "new");
    EXPECT_FALSE(file_exists("OUT"));
    // A new name is created as given, inside the existing directory.
    ASSERT_TRUE(f.open("OUT\\New.Bin", dos::File::Mode::create));
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(file_exists("Out/New.Bin"));
    EXPECT_TRUE(dos::make_directory("out\\Deeper"));
    EXPECT_TRUE(dos::is_directory("OUT\\DEEPER"));
    EXPECT_TRUE(file_exists("Out/Deeper"));
}

// A scope answers from one listing, so each answer it gives must be what
// a fresh lookup gives: a match removed since the listing is not handed
// out, a drawn unique name meets the file that differs from it only in
// case, and names the scope was not told of are looked up afresh.
TEST_F(PathsTest, ListingScopeAnswersAsAFreshLookupWould) {
    write_file("Arc.vak", "first");
    write_file("arc.VAK", "second");
    write_file("$aktmp.vak", "taken");
    const dos::NameListingScope scope;
    dos::NameListingScope::watch("ARC.VAK");
    dos::NameListingScope::watch("NEW.VAK");
    std::string host;
    struct Case { const char* name; bool new_name; const char* host; };
    const Case before[] = {
        {"ARC.VAK", false, "Arc.vak"},     // the smallest of the case forms
        {"NEW.VAK", false, "NEW.VAK"},     // absent: as given
        {"$AKTMP.VAK", true, "$aktmp.vak"},  // so the exclusive create refuses it
        {"$AKNEW.VAK", true, "$AKNEW.VAK"},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.new_name ? dos::detail::host_path_of_new_name(c.name, host) : dos::detail::host_path(c.name, host));
        EXPECT_EQ(host, c.host);
    }
    ASSERT_EQ(unlink("Arc.vak"), 0);
    EXPECT_EQ(content_of("ARC.VAK"), "second");
    write_file("Later.txt", "later");
    EXPECT_EQ(content_of("LATER.TXT"), "later");
    dos::File f;
    ASSERT_TRUE(f.open("NEW.VAK", dos::File::Mode::create));
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(file_exists("NEW.VAK"));
}

TEST_F(PathsTest, NamesWithControlCharactersHaveNoHostForm) {
    std::string host;
    EXPECT_FALSE(dos::detail::host_path("BAD\x01NAME", host));
    dos::File f;
    EXPECT_FALSE(f.open("EVIL\x1B[2J", dos::File::Mode::create));
}

TEST_F(PathsTest, OperationsOnNames) {
    make_dir("Dir");
    write_file("Dir/a.txt", "a");
    EXPECT_TRUE(dos::rename_file("DIR\\A.TXT", "DIR\\B.TXT"));
    EXPECT_EQ(read_file("Dir/B.TXT"), "a");
    write_file("Dir/c.txt", "c");
    EXPECT_TRUE(dos::rename_file("DIR\\C.TXT", "dir/b.txt"));  // replaces the existing name
    EXPECT_EQ(read_file("Dir/B.TXT"), "c");
    EXPECT_FALSE(file_exists("Dir/c.txt"));
    EXPECT_FALSE(dos::remove_file("DIR"));  // directories are not files
    ASSERT_EQ(chmod("Dir/B.TXT", 0444), 0);
    EXPECT_FALSE(dos::remove_file("DIR\\B.TXT"));  // read-only, as on DOS
    ASSERT_EQ(chmod("Dir/B.TXT", 0644), 0);
    EXPECT_TRUE(dos::remove_file("DIR\\B.TXT"));
    EXPECT_FALSE(dos::exists("DIR\\B.TXT"));
    EXPECT_FALSE(dos::make_directory("Z:\\X"));
    EXPECT_TRUE(dos::same_file_system("DIR\\X", "Y"));
    EXPECT_FALSE(dos::same_file_system("DIR\\X", "/proc/self/status"));
}

TEST_F(PathsTest, CurrentDirectoryIsShownUpperCaseWithoutRoot) {
    make_dir("Work");
    make_dir("Work/inner");
    ASSERT_EQ(chdir("Work/inner"), 0);
    std::string shown;
    ASSERT_TRUE(dos::current_directory(shown, '\\'));
    std::string expected = scratch().path().substr(1) + "/WORK/INNER";
    for (char& c : expected) {
        if (c == '/') c = '\\';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    EXPECT_EQ(shown, expected);
    // Resolvable again, although the host names are not upper case.
    EXPECT_TRUE(dos::is_directory(("\\" + shown).c_str()));
}

}  // namespace
