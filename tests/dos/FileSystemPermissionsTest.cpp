// Proves a finished temporary file takes over the permissions of the file
// it replaces, or a new file's permissions when there is none, so an
// updated archive never ends up owner-only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dos/Dos.h"
#include "tests/support/RunProgram.h"

TEST(Permissions, ReplacementTakesTheOldFilesModeOrANewFilesMode) {
    ScratchDir dir;
    write_file(dir / "OLD", "x");
    chmod((dir / "OLD").c_str(), 0640);
    write_file(dir / "TEMP", "y");
    chmod((dir / "TEMP").c_str(), 0600);
    ASSERT_TRUE(dos::take_permissions_of((dir / "TEMP").c_str(), (dir / "OLD").c_str()));
    EXPECT_EQ(file_mode(dir / "TEMP"), 0640u);

    const mode_t mask = umask(022);
    ASSERT_TRUE(dos::take_permissions_of((dir / "TEMP").c_str(), (dir / "MISSING").c_str()));
    EXPECT_EQ(file_mode(dir / "TEMP"), 0644u);
    umask(mask);
}
