// Proves that u keeping host attributes follows a path whose kind changed
// on disk since the archive was written (a file that became a directory,
// a directory that became a file, a link that became a file, with and
// without stored directories, with one worker or four): the old entries
// the tree no longer holds leave the archive with their host blocks, and
// x gives back the tree as it is now with status 0. A file named on the
// command line that does not exist drops nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TreeSnapshot.h"

namespace {

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

TEST(ChangedKind, ExtractionAfterAnUpdateGivesBackTheTreeAsItIsNow) {
    const struct Case {
        const char* command;
        std::vector<std::string> switches;
    } cases[] = {
        {"u", {"-s", "-S", "-j1"}},
        {"u", {"-s", "-S", "-j4"}},
        {"u", {"-s", "-j1"}},
        {"u", {"-s", "-j4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.switches[0] + " " + c.switches.back());
        ScratchDir dir;
        const std::string t = dir / "t";
        make_dir(t);
        make_dir(t + "/was_dir");
        write_file(t + "/was_dir/inner", "old inner\n");
        make_dir(t + "/sub");
        write_file(t + "/sub/was_file", "old file\n");
        ASSERT_EQ(symlink("sub/was_file", (t + "/was_link").c_str()), 0);
        write_file(t + "/kept", "kept\n");
        std::vector<std::string> first{"a", "-k", "-j1"};
        first.insert(first.end(), c.switches.begin(), c.switches.end() - 1);
        first.insert(first.end(), {"arc", "t"});
        ASSERT_EQ(run_vak(first, in_dir(dir.path())).status, 0);

        ASSERT_EQ(unlink((t + "/was_dir/inner").c_str()), 0);
        ASSERT_EQ(rmdir((t + "/was_dir").c_str()), 0);
        write_file(t + "/was_dir", "now a file\n");
        ASSERT_EQ(unlink((t + "/sub/was_file").c_str()), 0);
        make_dir(t + "/sub/was_file");
        write_file(t + "/sub/was_file/deeper", "now below\n");
        ASSERT_EQ(unlink((t + "/was_link").c_str()), 0);
        write_file(t + "/was_link", "now plain\n");
        std::vector<std::string> again{c.command, "-k"};
        again.insert(again.end(), c.switches.begin(), c.switches.end());
        again.insert(again.end(), {"arc", "t"});
        const RunResult u = run_vak(again, in_dir(dir.path()));
        ASSERT_EQ(u.status, 0) << u.out << u.err;

        make_dir(dir / "out");
        const RunResult x = run_vak({"x", "arc", "out/"}, in_dir(dir.path()));
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        std::map<std::string, std::string> expected = tree_snapshot(t), restored = tree_snapshot(dir / "out/t");
        if (c.switches[1] != "-S") {
            // Without stored directories their times are the extraction's.
            for (auto* tree : {&expected, &restored})
                for (const char* d : {"sub", "sub/was_file"}) tree->erase(d);
        }
        EXPECT_EQ(restored, expected);
    }
}

TEST(ChangedKind, AMissingNamedFileDropsNoEntry) {
    ScratchDir dir;
    make_dir(dir / "t");
    write_file(dir / "t/file", "data\n");
    ASSERT_EQ(run_vak({"a", "-k", "arc", "t/file"}, in_dir(dir.path())).status, 0);
    // Names below the stored file that stand nowhere on disk.
    const RunResult u = run_vak({"u", "-k", "arc", "t/file/ghost"}, in_dir(dir.path()));
    EXPECT_NE(u.status, 0);
    const RunResult l = run_vak({"lb", "arc"}, in_dir(dir.path()));
    EXPECT_NE(l.out.find(" t/file\n"), std::string::npos) << l.out;
}

}  // namespace
