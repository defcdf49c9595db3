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
