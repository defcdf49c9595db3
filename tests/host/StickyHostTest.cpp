// Proves, with the real archiver, that an archive holding host blocks
// keeps host attributes for every later run on it: u without -k after
// editing files replaces -k entries with exact ones (mode, nanosecond
// time, mixed-case name, link text), x without -k gives the tree back,
// l without -k shows the exact names; and that -k0 alone asks for the DOS
// view: it adds DOS-only entries to such an archive and extracts and
// lists it as a reader without blocks would.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TreeSnapshot.h"

namespace {

class StickyHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string src = dir / "src";
        mkdir(src.c_str(), 0755);
        mkdir((src + "/Sub").c_str(), 0750);
        write_file(src + "/Run.sh", "#!/bin/sh\necho hi\n");
        chmod((src + "/Run.sh").c_str(), 0755);
        write_file(src + "/Sub/Notes.txt", "notes\n");
        symlink("../Run.sh", (src + "/Sub/link").c_str());
        set_host_time(src + "/Run.sh", 1600000000, 111111111);
        set_host_time(src + "/Sub/Notes.txt", 1600000000, 222222222);
        set_host_time(src + "/Sub/link", 1600000000, 333333333);
        set_host_time(src + "/Sub", 1600000000, 444444444);
        set_host_time(src, 1600000000, 555555555);
    }
    // Edits the executable and the text file: u takes both again.
    void edit() {
        const std::string src = dir / "src";
        write_file(src + "/Run.sh", "#!/bin/sh\necho edited\n");
        set_host_time(src + "/Run.sh", 1700000000, 444444444);
        write_file(src + "/Sub/Notes.txt", "more notes\n");
        set_host_time(src + "/Sub/Notes.txt", 1700000000, 555555555);
    }
    RunResult vak(const std::vector<std::string>& args) { return run_vak(args, in_dir(dir.path())); }

    ScratchDir dir;
};

TEST_F(StickyHost, UpdateWithoutTheSwitchKeepsExactEntriesAndExtractionRestoresThem) {
    ASSERT_EQ(vak({"a", "-k", "-s", "-S", "arc", "src"}).status, 0);
    edit();
    const RunResult u = vak({"u", "-s", "-S", "arc", "src"});
    ASSERT_EQ(u.status, 0) << u.err;
    mkdir((dir / "out").c_str(), 0755);
    const RunResult x = vak({"x", "arc", "out/"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(tree_snapshot(dir / "out/src"), tree_snapshot(dir / "src"));

    // l without -k shows the exact names an archive with blocks holds.
    const RunResult l = vak({"lb", "arc"});
    for (const char* name : {"src/Run.sh", "src/Sub/Notes.txt", "src/Sub/link"})
        EXPECT_NE(l.out.find(std::string(" ") + name + "\n"), std::string::npos) << name << l.out;
}

TEST_F(StickyHost, TheDosViewSwitchAddsAndReadsDosOnlyEntries) {
    ASSERT_EQ(vak({"a", "-k", "arc", "src/Run.sh"}).status, 0);
    write_file(dir / "src/Plain.txt", "plain\n");
    ASSERT_EQ(vak({"a", "-k0", "arc", "src/Plain.txt"}).status, 0);

    // Extracted as the DOS view: upper-case names, the default mode.
    mkdir((dir / "dos").c_str(), 0755);
    ASSERT_EQ(vak({"x", "-k0", "arc", "dos/"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "dos/SRC/RUN.SH").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_EQ(read_file(dir / "dos/SRC/PLAIN.TXT"), "plain\n");
    EXPECT_EQ(vak({"lb", "-k0", "arc"}).out.find("src/Run.sh"), std::string::npos);

    // Without the switch the -k entry comes back exact, the other as DOS
    // (into the directory already made under its exact name).
    mkdir((dir / "out").c_str(), 0755);
    ASSERT_EQ(vak({"x", "arc", "out/"}).status, 0);
    ASSERT_EQ(stat((dir / "out/src/Run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read_file(dir / "out/src/PLAIN.TXT"), "plain\n");
}

}  // namespace
