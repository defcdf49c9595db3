// Proves the DOS wildcard rule and directory search: results in byte
// order of upper-cased names, the attribute mask (hidden, system and
// directory entries only on request), "." and ".." in subdirectories only,
// links to files reported as the files, links to directories and names
// that cannot be DOS names never reported as results, what a search leaves
// out (links it does not follow, FIFOs) handed to the caller by kind, sizes
// capped at 32 bits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/Dos.h"
#include "tests/dos/InScratchDir.h"

namespace {

TEST(MatchWildcards, FinalComponentTable) {
    struct Case { const char* pattern; const char* name; bool match; };
    const Case cases[] = {
        {"*.*", "README", true},   {"*.*", "A.TXT", true},    {"*.*", "A.B.C", true},
        {"*", "README", true},     {"*", "A.TXT", false},     {"FOO.*", "FOO", true},
        {"FOO.*", "FOO.C", true},  {"A??.C", "A.C", true},    {"A??.C", "AB.C", true},
        {"A??.C", "ABC.C", true},  {"A??.C", "ABCD.C", false},{"*X.C", "A.C", true},
        {"*X.C", "FOO.C", true},   {"*X.C", "FOO.H", false},  {"*.C", "A.C", true},
        {"*.C", "A.CC", false},    {"A.C", "a.c", false},     {"?", "", true},
        {"*.*", ".", true},        {"*.*", "..", false},       {"A", "AB", false},
        {"AB", "A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos::match_wildcards(c.pattern, c.name), c.match)
            << c.pattern << " against " << c.name;
}

// Guards names with several points or a trailing point, once left out of
// "*.*": the extension follows the last point, and points before it are
// ordinary characters for '*' and '?'.
TEST(MatchWildcards, NamesWithSeveralPoints) {
    struct Case { const char* pattern; const char* name; bool match; };
    const Case cases[] = {
        {"*.*", "FOO.TAR.GZ", true},      {"*.GZ", "FOO.TAR.GZ", true},
        {"*.TAR", "FOO.TAR.GZ", false},   {"*", "FOO.TAR.GZ", false},
        {"*.TAR.GZ", "FOO.TAR.GZ", true}, {"*.ZIP.GZ", "FOO.TAR.GZ", false},
        {"FOO.*", "FOO.TAR.GZ", false},   {"FOO*.*", "FOO.TAR.GZ", true},
        {"F??????.GZ", "FOO.TAR.GZ", true}, {"F?????.GZ", "FOO.TAR.GZ", false},
        {"F?????????.GZ", "FOO.TAR.GZ", true}, {"JQUERY.*.JS", "JQUERY.MIN.JS", true},
        {"*.*.*", "A.B.C", true},         {"*.*", "A.B.", true},
        {"*.", "A.B.", true},             {"*.*", "FILE.", true},
        {"NEWS.*.GZ", "NEWS.DEBIAN.GZ", true}, {"*.DEBIAN", "NEWS.DEBIAN.GZ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos::match_wildcards(c.pattern, c.name), c.match)
            << c.pattern << " against " << c.name;
}

class SearchTest : public InScratchDir {
protected:
    // Keeps the results in the order the search delivers them, so comparing with a list checks
    // sorting as well as content. When first() fails the loop never starts, and an unusable path
    // gives the same empty list as a pattern without matches.
    std::vector<std::string> names(const char* search_path, std::uint8_t mask) {
        std::vector<std::string> out;
        dos::DirectorySearch search;
        dos::FindResult r;
        for (bool more = search.first(search_path, mask, r); more; more = search.next(r))
            out.push_back(r.name);
        return out;
    }
    // Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
    // value. After a failed search the result is still returned, so the caller's own checks go on
    // running.
    dos::FindResult find_one(const char* search_path, std::uint8_t mask) {
        dos::DirectorySearch search;
        dos::FindResult r;
        EXPECT_TRUE(search.first(search_path, mask, r)) << search_path;
        return r;
    }
};

using Names = std::vector<std::string>;
// The archive bit is left out because ordinary files carry it and are still found with a mask of
// 0.
constexpr std::uint8_t ALL = dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY;

TEST_F(SearchTest, SortedUpperCasedAndFilteredByTheMask) {
    make_dir("Top");
    write_file("Top/zeta.txt", "z");
    write_file("Top/Alpha.TXT", "aa");
    write_file("Top/beta", "b");
    // The leading point alone makes this entry hidden; no attribute is stored for it.
    write_file("Top/.profile", "hidden by its name");
    make_dir("Top/Sub.d");
    EXPECT_EQ(names("top\\*.*", 0), (Names{"ALPHA.TXT", "BETA", "ZETA.TXT"}));
    // The directory bit brings in ".", ".." and SUB.D together, but not .PROFILE, which needs the
    // hidden bit.
    EXPECT_EQ(names("TOP/*.*", dos::ATTR_DIRECTORY),
              (Names{".", "..", "ALPHA.TXT", "BETA", "SUB.D", "ZETA.TXT"}));
    // The point sorts before the letters in byte order, so .PROFILE comes after ".." and ahead of
    // ALPHA.TXT.
    EXPECT_EQ(names("TOP\\*.*", ALL),
              (Names{".", "..", ".PROFILE", "ALPHA.TXT", "BETA", "SUB.D", "ZETA.TXT"}));
    EXPECT_EQ(names("TOP\\*.txt", ALL), (Names{"ALPHA.TXT", "ZETA.TXT"}));
    // SUB.D and .PROFILE drop out although the mask admits them: each has text after its last
    // point, and "*" accepts only an empty extension. The two dot entries still match.
    EXPECT_EQ(names("TOP\\*", ALL), (Names{".", "..", "BETA"}));
    EXPECT_EQ(names("TOP\\?ETA", ALL), (Names{"BETA"}));
    EXPECT_EQ(names("C:TOP\\Z*.*", 0), (Names{"ZETA.TXT"}));
    EXPECT_EQ(names("TOP\\NONE.*", ALL), Names{});
    EXPECT_EQ(names("E:TOP\\*.*", ALL), Names{});
    EXPECT_EQ(names("MISSING\\*.*", ALL), Names{});

    dos::FindResult r = find_one("TOP\\ALPHA.TXT", 0);
    EXPECT_EQ(r.size, 2u);
    EXPECT_EQ(r.attributes, dos::ATTR_ARCHIVE);
    r = find_one("TOP\\SUB.D", dos::ATTR_DIRECTORY);
    EXPECT_EQ(r.attributes, dos::ATTR_DIRECTORY);
    EXPECT_EQ(r.size, 0u);
    r = find_one("TOP\\.PROFILE", ALL);
    EXPECT_EQ(r.attributes, dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE);
}

// Guards the cost of storing directories: a search for one directory by its
// exact name read and looked at every sibling, so that a tree of thousands
// of directories side by side took quadratic time. A name as the host
// stores it is that entry alone; any other spelling, or a wildcard, still
// finds every name of that DOS form.
TEST_F(SearchTest, AnExactNameIsThatEntryAloneOtherSpellingsFindEveryCase) {
    make_dir("top");
    make_dir("top/d1");
    make_dir("top/D1");
    write_file("top/Notes.txt", "12");
    write_file("top/notes.txt", "1");
    struct Case { const char* path; std::uint8_t mask; Names found; std::vector<std::string> exact; };
    const Case cases[] = {
        {"top/d1", ALL, {"D1"}, {"d1"}},
        {"top/D1", ALL, {"D1"}, {"D1"}},
        {"TOP/d1", ALL, {"D1"}, {"d1"}},
        {"top/notes.txt", 0, {"NOTES.TXT"}, {"notes.txt"}},
        {"top/NOTES.TXT", 0, {"NOTES.TXT", "NOTES.TXT"}, {"Notes.txt", "notes.txt"}},
        {"top/d?", ALL, {"D1", "D1"}, {"D1", "d1"}},
        {"top/d1", 0, {}, {}},  // the mask still decides
    };
    for (const Case& c : cases) {
        Names found;
        std::vector<std::string> exact;
        dos::DirectorySearch search;
        dos::FindResult r;
        for (bool more = search.first(c.path, c.mask, r); more; more = search.next(r)) {
            found.push_back(r.name);
            exact.push_back(r.exact_name);
        }
        EXPECT_EQ(found, c.found) << c.path;
        EXPECT_EQ(exact, c.exact) << c.path;
    }
}

TEST_F(SearchTest, CurrentDirectoryAndRoot) {
    write_file("here.c", "");
    EXPECT_EQ(names("*.C", 0), (Names{"HERE.C"}));
    Names root = names("\\*.*", ALL);
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root.front(), ".");  // the root has no "." or ".."
}

TEST_F(SearchTest, LinksToFilesCountAsFilesLinksToDirectoriesNever) {
    make_dir("real");
    write_file("real/inside.txt", "1234");
    write_file("file.txt", "abc");
    make_link("file.txt", "tofile.txt");
    make_link("real", "todir");
    // A link back to the directory being searched would match "*.*" too, so its absence below
    // shows that links to directories are dropped and not listed as directories.
    make_link(".", "loop");
    make_link("missing", "dangling.txt");
    EXPECT_EQ(names("*.*", ALL), (Names{".", "..", "FILE.TXT", "REAL", "TOFILE.TXT"}));
    // Three is the length of "abc" in the target; the link's own size would be that of its path,
    // eight.
    EXPECT_EQ(find_one("TOFILE.TXT", 0).size, 3u);
}

TEST_F(SearchTest, SpecialFilesAndUnnamableNamesAreNotReported) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    // The host allows '*' and '\\' in a name, but to DOS they are a wildcard and a separator, so
    // such a name could not be passed back to open the file.
    write_file("star*name", "");
    write_file("back\\slash", "");
    write_file("ok.txt", "");
    EXPECT_EQ(names("*.*", 0), (Names{"OK.TXT"}));
}

// Guards what a search passes over: links to directories, links that lead
// nowhere and FIFOs were dropped without the caller learning of them, so
// that a run left them out without a word.
TEST_F(SearchTest, WhatASearchLeavesOutIsHandedToTheCallerByKind) {
    make_dir("real");
    write_file("file.txt", "abc");
    make_link("file.txt", "tofile.txt");
    make_link("real", "todir");
    make_link("missing", "dangling.txt");
    ASSERT_EQ(mkfifo("pipe.txt", 0600), 0);
    struct Case {
        const char* path;
        std::uint8_t mask;
        std::vector<std::string> left_out;  // name, then L (link), D (link to a directory) or F (FIFO)
    };
    const Case cases[] = {
        {"*.*", ALL, {"dangling.txt L", "pipe.txt F", "todir D"}},
        {"*.TXT", ALL, {"dangling.txt L", "pipe.txt F", "todir D"}},  // a search for directories meets todir
        {"*.TXT", 0, {"dangling.txt L", "pipe.txt F"}},
        {"T*.*", 0, {}},
    };
    for (const Case& c : cases) {
        dos::DirectorySearch search;
        dos::FindResult r;
        for (bool more = search.first(c.path, c.mask, r); more; more = search.next(r)) {
        }
        std::vector<std::string> got;
        for (const dos::DirectorySearch::LeftOut& l : search.left_out())
            got.push_back(l.host_name + (l.directory_link ? " D" : l.kind == dos::UnstoredKind::link ? " L"
                                                               : l.kind == dos::UnstoredKind::fifo   ? " F"
                                                                                                     : " ?"));
        EXPECT_EQ(got, c.left_out) << c.path;
    }
}

TEST_F(SearchTest, SizeIsCappedAtFourGigabytes) {
    int fd = open("huge.bin", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The length is 4 GiB plus 5. Cutting it to 32 bits would leave 5, so the expected 0xFFFFFFFF
    // tells capping from wrapping, while File::length() must still report the full value.
    ASSERT_EQ(ftruncate(fd, 0x100000005LL), 0);  // sparse: no space used
    close(fd);
    EXPECT_EQ(find_one("HUGE.BIN", 0).size, 0xFFFFFFFFu);
    dos::File f;
    ASSERT_TRUE(f.open("HUGE.BIN", dos::File::Mode::read));
    EXPECT_EQ(f.length(), 0x100000005ULL);
}

TEST_F(SearchTest, StoredAttributesDecideTheMask) {
    write_file("sys.dat", "");
    // The value is stored as four characters of text without a terminator. Read as hexadecimal it
    // is 0x20 plus 0x04, the archive and system bits expected below. File systems without user
    // attributes make the call fail, and the test is skipped.
    if (setxattr("sys.dat", "user.DOSATTRIB", "0x24", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    // Nothing in the name sys.dat keeps it out of a plain search, so the empty list can come only
    // from the stored system bit.
    EXPECT_EQ(names("*.*", 0), Names{});
    EXPECT_EQ(names("*.*", dos::ATTR_SYSTEM), (Names{"SYS.DAT"}));
    EXPECT_EQ(find_one("SYS.DAT", dos::ATTR_SYSTEM).attributes,
              dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE);
}

}  // namespace
