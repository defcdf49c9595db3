// Guards the archive being read against its own entries: an entry whose
// output file would be that archive (same name, any case, x or e, even
// with "always overwrite") is skipped with a message and counted as an
// error, the archive stays byte for byte as it was, and the entries after
// it are still extracted.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/RunProgram.h"

namespace {

struct Case {
    const char* command;
    const char* archive_on_disk;  // the host name of the archive file
};

// An archive holding an entry named ARC.VAK, then OTHER.TXT.
std::string archive_naming_itself() {
    ScratchDir dir;
    write_file(dir / "ARC.VAK", "the inner file\n");
    write_file(dir / "OTHER.TXT", "after the inner file\n");
    const RunResult r = run_vak({"a", "OUTER", "ARC.VAK", "OTHER.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "OUTER.VAK");
}

}  // namespace

TEST(ArchiveAsTarget, AnEntryNeverOverwritesTheArchiveBeingRead) {
    const std::string archive = archive_naming_itself();
    const Case cases[] = {{"x", "ARC.VAK"}, {"e", "ARC.VAK"}, {"x", "arc.vak"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.archive_on_disk);
        ScratchDir dir;
        write_file(dir / c.archive_on_disk, archive);
        const RunResult r = run_vak({c.command, "-o1", c.archive_on_disk}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 28) << r.err;
        EXPECT_NE(r.err.find("Skipping ARC.VAK: it is the archive being read"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / c.archive_on_disk), archive);
        EXPECT_EQ(read_file(dir / "OTHER.TXT"), "after the inner file\n");
    }
}
