// Proves with the real program which argument of x and e is the
// destination: one ending in the separator as before, and now also a last
// argument naming an existing directory, unless it holds a wildcard or
// selects an entry of the archive (then it stays a file pattern, as it was);
// that a last argument naming nothing at all that selects no entry says
// how a new folder is written, and with the separator the folder and its
// parents are made; and that a destination that may not be written is
// reported with the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

// An archive T.VAK of S/A.TXT, B.TXT and DOCS/OUT, beside the empty
// directories dest, out and "w*".
void make_fixture(const ScratchDir& dir) {
    for (const char* d : {"in", "in/s", "in/docs", "dest", "out", "w*"})
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    write_file(dir / "in/s/a.txt", "a");
    write_file(dir / "in/b.txt", "b");
    write_file(dir / "in/docs/out", "o");
    ASSERT_EQ(run_vak({"a", "../T", "s/a.txt", "b.txt", "docs/out"}, in_dir(dir / "in")).status, 0);
}

}  // namespace

TEST(ExtractDestination, WhichArgumentIsTheDestination) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> made;     // below the scratch directory
        std::vector<std::string> not_made;
        const char* what;
    };
    const Case cases[] = {
        {{"x", "T", "dest"}, 0, {"dest/S/A.TXT", "dest/B.TXT", "dest/DOCS/OUT"}, {"S", "B.TXT"}, "x into a directory"},
        {{"e", "T", "dest"}, 0, {"dest/A.TXT", "dest/B.TXT", "dest/OUT"}, {"B.TXT"}, "e into a directory"},
        {{"x", "T", "B.TXT", "dest"}, 0, {"dest/B.TXT"}, {"dest/S", "B.TXT"}, "a pattern, then the directory"},
        {{"x", "T", "dest/"}, 0, {"dest/S/A.TXT", "dest/B.TXT"}, {"S"}, "trailing separator"},
        {{"x", "T", "*.TXT"}, 0, {"S/A.TXT", "B.TXT"}, {"dest/B.TXT"}, "a wildcard pattern"},
        {{"x", "T", "w*"}, 128, {}, {"w*/B.TXT", "B.TXT"}, "a directory named with a wildcard is a pattern"},
        {{"x", "T", "out"}, 0, {"DOCS/OUT"}, {"out/B.TXT", "B.TXT"}, "a directory that names an entry is a pattern"},
        {{"x", "T", "dest", "missing"}, 128, {}, {"dest/B.TXT", "B.TXT"}, "only the last argument"},
        {{"x", "T", "@nolist", "dest"}, 28, {}, {"dest/B.TXT", "B.TXT"}, "other patterns still select"},
    };
    for (const Case& c : cases) {
        const ScratchDir dir;
        make_fixture(dir);
        const RunResult r = run_vak(c.args, in_dir(dir.path()));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        for (const std::string& name : c.made) EXPECT_TRUE(file_exists(dir / name)) << c.what << ": " << name;
        for (const std::string& name : c.not_made) EXPECT_FALSE(file_exists(dir / name)) << c.what << ": " << name;
    }
}

TEST(ExtractDestination, ANameOfNothingSaysHowANewFolderIsWritten) {
    const std::string hint = "No entry matches newdir; to extract into a new folder, write newdir/";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool hinted;
        std::vector<std::string> made;
        const char* what;
    };
    const Case cases[] = {
        {{"x", "T", "newdir"}, 128, true, {}, "the only argument"},
        {{"e", "T", "newdir"}, 128, true, {}, "e alike"},
        {{"x", "T", "B.TXT", "newdir"}, 0, true, {"B.TXT"}, "after a pattern that selects"},
        {{"x", "T", "newdir/"}, 0, false, {"newdir/S/A.TXT", "newdir/B.TXT"}, "with the separator: made"},
        {{"x", "T", "new/deep/"}, 0, false, {"new/deep/B.TXT", "new/deep/DOCS/OUT"}, "and its parents"},
        {{"x", "T", "dest"}, 0, false, {"dest/B.TXT"}, "an existing directory is the destination"},
        {{"x", "T", "OUT.TXT"}, 128, false, {}, "a file of that name is no folder to suggest"},
        {{"x", "T", "new*"}, 128, false, {}, "a wildcard is a pattern"},
    };
    for (const Case& c : cases) {
        const ScratchDir dir;
        make_fixture(dir);
        write_file(dir / "OUT.TXT", "x");
        const RunResult r = run_vak(c.args, in_dir(dir.path()));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find(hint) != std::string::npos, c.hinted) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out.find("No entry matches"), std::string::npos) << c.what;
        for (const std::string& name : c.made) EXPECT_TRUE(file_exists(dir / name)) << c.what << ": " << name;
        if (c.made.empty() || c.hinted) {
            EXPECT_FALSE(file_exists(dir / "newdir")) << c.what;
        }
    }
}

// Guards the reason given when a file or a directory cannot be made there:
// the system's own, never the "not found" of the lookup before it. An
// unprivileged user is stopped by a read-only directory (root is not).
TEST(ExtractDestination, ARefusedCreationGivesTheSystemsReason) {
    static constexpr const char* SETPRIV = "/usr/bin/setpriv";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "no setpriv";
    const ScratchDir dir;
    make_fixture(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "T.VAK").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "dest").c_str(), 0555), 0);
    const RunResult r = run_program(SETPRIV, {"--reuid=65534", "--regid=65534", "--clear-groups", VAK_BINARY, "x", "T", "dest/"},
                                    in_dir(dir.path()));
    EXPECT_EQ(r.status, 28) << r.err;
    for (const char* line : {"Can't create dest/B.TXT: Permission denied", "Can't create dest/S/A.TXT: Permission denied"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
}
