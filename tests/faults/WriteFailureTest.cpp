// Proves that a write failure at any stage of an update (the file-size
// limit cuts the temporary archive at a chosen length) ends with a clear
// "Can't write" error and leaves the old archive untouched, with no
// temporary file behind.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/FaultHelpers.h"

TEST(WriteFailure, EveryStageLeavesTheOldArchiveUntouched) {
    ScratchDir base;
    write_dated_file(base / "A.TXT", sample_bytes(200000, 4));
    write_dated_file(base / "B.TXT", sample_bytes(150000, 5));
    ASSERT_EQ(run_vak({"a", "ARC", "A.TXT"}, in_dir(base.path())).status, 0);
    std::string before = read_file(base / "ARC.VAK");
    ScratchDir probe;
    write_dated_file(probe / "A.TXT", read_file(base / "A.TXT"));
    write_dated_file(probe / "B.TXT", read_file(base / "B.TXT"));
    write_dated_file(probe / "ARC.VAK", before);
    ASSERT_EQ(run_vak({"a", "ARC", "B.TXT"}, in_dir(probe.path())).status, 0);
    std::size_t full = read_file(probe / "ARC.VAK").size();

    // Limits from inside the header to just short of the finished archive.
    for (std::size_t limit : {4ul, 8ul, 30ul, 100ul, full / 4, full / 2, before.size() + 10, full - 10, full - 1}) {
        ScratchDir dir;
        write_dated_file(dir / "B.TXT", read_file(base / "B.TXT"));
        write_dated_file(dir / "ARC.VAK", before);
        RunResult r = run_vak({"a", "ARC", "B.TXT"},
                              size_limited(dir.path(), static_cast<long long>(limit)));
        EXPECT_NE(r.status, 0) << "limit " << limit;
        EXPECT_TRUE(is_orderly_status(r.status)) << r.status;
        bool clear = r.err.find("Can't write") != std::string::npos;
        EXPECT_TRUE(clear) << "limit " << limit << ", status " << r.status << ": " << r.err;
        EXPECT_EQ(read_file(dir / "ARC.VAK"), before) << "limit " << limit;
        EXPECT_EQ(run_files_in(dir.path()), std::vector<std::string>{}) << "limit " << limit;
    }
}

// A write of the temporary archive that fails while small files are added
// ends the run at the entry it failed on, with one thread as with four: the
// same lines in the same order, none for that entry or any after it, then
// the error; no archive is left behind.
namespace {
// "F<i>.TXT", built by appending (which the compiler does not misread as
// an overlapping copy).
std::string numbered_file(int i) {
    std::string name = "F";
    name += std::to_string(i);
    name += ".TXT";
    return name;
}
}  // namespace

TEST(WriteFailure, AddingStopsAtTheFailedEntryWithAnyWorkers) {
    constexpr int FILES = 24;
    ScratchDir base;
    std::vector<std::string> args = {"a", "", "ARC"};
    for (int i = 0; i < FILES; ++i) {
        const std::string name = numbered_file(i);
        write_dated_file(base / name, sample_bytes(200000, 20 + i));
        args.push_back(name);
    }
    for (long long limit : {2048ll, 300000ll}) {
        std::string first;
        for (const char* jobs : {"-j1", "-j4"}) {
            ScratchDir dir;
            for (int i = 0; i < FILES; ++i) {
                const std::string name = numbered_file(i);
                write_dated_file(dir / name, read_file(base / name));
            }
            args[1] = jobs;
            RunOptions options = size_limited(dir.path(), limit);
            options.one_pipe = true;
            RunResult r = run_vak(args, options);
            const std::string where = std::string(jobs) + ", limit " + std::to_string(limit);
            EXPECT_TRUE(is_orderly_status(r.status)) << where << ": " << r.status;
            EXPECT_NE(r.status, 0) << where;
            // The result lines name the files from the first on, in order,
            // and stop before the last: each entry's bytes pass the limit.
            int shown = 0;
            while (shown < FILES && r.out.find("from " + numbered_file(shown)) != std::string::npos)
                ++shown;
            EXPECT_LT(shown, FILES) << where << ":\n" << r.out;
            for (int i = shown; i < FILES; ++i)
                EXPECT_EQ(r.out.find(numbered_file(i)), std::string::npos) << where << ":\n" << r.out;
            const std::string end = "Can't write (temp arcfile)!\n";
            EXPECT_TRUE(r.out.size() >= end.size() && r.out.compare(r.out.size() - end.size(), end.size(), end) == 0)
                << where << ":\n" << r.out;
            EXPECT_FALSE(file_exists(dir / "ARC.VAK")) << where;
            EXPECT_EQ(run_files_in(dir.path()), std::vector<std::string>{}) << where;
            if (first.empty()) first = r.out;
            else EXPECT_EQ(r.out, first) << where;
        }
    }
}
