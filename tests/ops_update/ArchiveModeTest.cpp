// Regression: the temporary archive is made owner-only, and an update once
// put it in place with that mode, so a shared archive lost the access the
// other users had. A new archive gets a new file's mode; a rewritten one
// keeps its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/RunProgram.h"

TEST(ArchiveMode, NewArchivesGetANewFilesModeAndRewritesKeepTheirs) {
    ScratchDir dir;
    write_file(dir / "A.TXT", "alpha");
    write_file(dir / "B.TXT", "beta");
    const mode_t mask = umask(022);  // inherited by the program
    ASSERT_EQ(run_vak({"a", "ARC", "A.TXT"}, in_dir(dir.path())).status, 0);
    EXPECT_EQ(file_mode(dir / "ARC.VAK"), 0644u);
    chmod((dir / "ARC.VAK").c_str(), 0664);
    ASSERT_EQ(run_vak({"a", "ARC", "B.TXT"}, in_dir(dir.path())).status, 0);
    EXPECT_EQ(file_mode(dir / "ARC.VAK"), 0664u);
    umask(mask);
}
