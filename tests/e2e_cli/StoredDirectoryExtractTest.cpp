// Proves with the real program what x does with stored directories (a -S):
// each gets its stored time back once the files are written into it, with
// host attributes to the nanosecond and without them to the DOS time, with
// one worker or four; and an archive of directories alone is extracted
// and tested as a done job (status 0), unless the names given select none
// of them (128), while e, which makes no directories, and a listing, in
// which no entry matched, still end with 128.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

void set_time(const std::string& path, std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec time_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

bool is_directory(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(StoredDirectoryExtract, DirectoriesGetTheirStoredTimesAfterTheirFiles) {
    const std::time_t outer = 1577880000;  // 2020-01-01 12:00 UTC, an even second
    const std::time_t inner = 1717236000;  // 2024-06-01 10:00 UTC
    for (const bool keep : {false, true}) {
        ScratchDir dir;
        for (const char* d : {"t", "t/d", "t/d/e"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        write_file(dir / "t/d/f", "a file in d");
        write_file(dir / "t/d/e/g", "a file in e");
        set_time(dir / "t/d/e", inner, 250000000);
        set_time(dir / "t/d", inner, 250000000);
        set_time(dir / "t", outer, 0);
        std::vector<std::string> add = {"a", "-s", "-S", "arc", "t"};
        if (keep) add.insert(add.begin() + 1, "-k");
        ASSERT_EQ(run_vak(add, in_dir(dir.path())).status, 0);
        for (const char* j : {"-j1", "-j4"}) {
            SCOPED_TRACE(std::string(keep ? "-k " : "DOS view ") + j);
            const std::string out = dir / (std::string("out") + j);
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            const RunResult x = run_vak({"x", j, "../arc"}, in_dir(out));
            ASSERT_EQ(x.status, 0) << x.err;
            const std::string t = out + (keep ? "/t" : "/T");
            const std::string d = t + (keep ? "/d" : "/D");
            const std::string e = d + (keep ? "/e" : "/E");
            // The DOS time keeps even seconds and no fraction.
            const long fraction = keep ? 250000000 : 0;
            for (const std::string& path : {d, e}) {
                EXPECT_EQ(time_of(path).tv_sec, inner) << path;
                EXPECT_EQ(time_of(path).tv_nsec, fraction) << path;
            }
            EXPECT_EQ(time_of(t).tv_sec, outer);
        }
    }
}

TEST(StoredDirectoryExtract, AnArchiveOfDirectoriesAloneIsExtractedAndTestedAsADoneJob) {
    ScratchDir dir;
    for (const char* d : {"t", "t/empty", "t/e2", "t/e2/sub"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    ASSERT_EQ(run_vak({"a", "-s", "-S", "arc", "t"}, in_dir(dir.path())).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        bool made;
    };
    const std::vector<Case> cases = {
        {{"x", "-j1", "../arc"}, 0, true},
        {{"x", "-j4", "../arc"}, 0, true},
        {{"x", "../arc", "T/E2/SUB"}, 0, true},
        {{"x", "-k", "../arc", "*.*"}, 0, true},
        // The directories are made, but the name asked for is not there.
        {{"x", "../arc", "NOTHERE.TXT"}, 128, true},
        {{"e", "../arc"}, 128, false},
        // t reads each directory block, its sum checked: a sound archive.
        {{"t", "-j1", "../arc"}, 0, false},
        {{"t", "-j4", "../arc", "T/EMPTY"}, 0, false},
        {{"t", "../arc", "NOTHERE.TXT"}, 128, false},
        // A listing shows the directories, but no entry matched.
        {{"v", "-s", "../arc"}, 128, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string out = dir / ("out" + std::to_string(i));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        const RunResult r = run_vak(c.args, in_dir(out));
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.args[0] != "v") {
            EXPECT_NE(r.out.find("0 files"), std::string::npos) << r.out;  // no file was acted on
        }
        EXPECT_EQ(is_directory(out + "/T/E2/SUB"), c.made);
    }
}
