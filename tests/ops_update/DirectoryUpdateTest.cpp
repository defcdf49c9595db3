// Proves, with the real archiver, that u -S gives a stored directory its
// new time: a directory changed since its block was written gets a block
// of its stamp now in the old one's place (with -k its host block too, to
// the nanosecond, the old one dropped, so x restores the new time), once,
// under the same name, even when no file changed (status 0), and x gives
// it back (with -k to the nanosecond, without to the DOS time); an
// unchanged tree leaves the archive byte for byte as it was; directories
// alone, new ones too, are stored as what the run did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void set_time(const std::string& path, std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec time_of(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

TEST(DirectoryUpdate, AChangedDirectoryGetsItsNewTimeAndAnUnchangedTreeStaysAsItWas) {
    const std::time_t before = 1577880000;  // 2020-01-01 12:00 UTC
    const std::time_t after = 1717236000;   // 2024-06-01 10:00 UTC
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "-k" : "DOS view");
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "t/d").c_str(), 0755), 0);
        write_file(dir / "t/d/f", "f");
        set_time(dir / "t/d", before, 0);
        set_time(dir / "t", before, 0);
        const RunOptions options = in_dir(dir.path());
        std::vector<std::string> add = {"a", "-s", "-S", "arc", "t"};
        if (keep) add.insert(add.begin() + 1, "-k");
        ASSERT_EQ(run_vak(add, options).status, 0);
        const std::string made = read_file(dir / "arc.vak");

        for (const char* j : {"-j1", "-j4"}) {
            run_vak({"u", "-s", "-S", j, "arc", "t"}, options);
            EXPECT_EQ(read_file(dir / "arc.vak"), made) << j;
        }

        // Only the directory changed: the archive is written all the same.
        set_time(dir / "t/d", after, 250000000);
        const RunResult u = run_vak({"u", "-s", "-S", "arc", "t"}, options);
        EXPECT_EQ(u.status, 0) << u.out << u.err;
        EXPECT_NE(read_file(dir / "arc.vak"), made);
        const std::string listed = run_vak({"v", "-s", "-k0", "arc"}, options).out;
        EXPECT_EQ(count_of(listed, "T/D\n"), 1u) << listed;
        EXPECT_EQ(count_of(listed, "06/01/2024"), 1u) << listed;
        EXPECT_EQ(count_of(listed, "01/01/2020"), 1u) << listed;  // t itself

        // x gives directories their new stamps: with host attributes to
        // the nanosecond, without them to the DOS time's even second.
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        const RunResult x = run_vak({"x", "-s", "../arc"}, in_dir(dir / "out"));
        EXPECT_EQ(x.status, 0) << x.err;
        const timespec restored = time_of(dir / (keep ? "out/t/d" : "out/T/D"));
        EXPECT_EQ(restored.tv_sec, after);
        EXPECT_EQ(restored.tv_nsec, keep ? 250000000 : 0);
        EXPECT_EQ(count_of(x.err, "Ignoring"), 0u) << x.err;  // no block left over naming the old one
    }
}

// A tree of empty directories is an archive of them, and a new empty
// directory is what u adds: the run writes its archive and ends with 0
// (it used to write nothing and end with 128, leaving them out).
TEST(DirectoryUpdate, DirectoriesAloneAreStoredAndANewOneIsAdded) {
    for (const char* j : {"-j1", "-j4"}) {
        SCOPED_TRACE(j);
        ScratchDir dir;
        for (const char* d : {"t", "t/empty", "t/e2", "t/e2/sub"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        const RunOptions options = in_dir(dir.path());
        const RunResult added = run_vak({"a", "-s", "-S", j, "arc", "t"}, options);
        EXPECT_EQ(added.status, 0) << added.out << added.err;
        const std::string made = read_file(dir / "arc.vak");
        ASSERT_FALSE(made.empty());
        ASSERT_EQ(mkdir((dir / "t/later").c_str(), 0755), 0);
        const RunResult updated = run_vak({"u", "-s", "-S", j, "arc", "t"}, options);
        EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
        EXPECT_NE(read_file(dir / "arc.vak"), made);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        run_vak({"x", "../arc"}, in_dir(dir / "out"));
        for (const char* d : {"out/T/EMPTY", "out/T/E2/SUB", "out/T/LATER"}) {
            struct stat st{};
            EXPECT_TRUE(stat((dir / d).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d;
        }
    }
}

}  // namespace
