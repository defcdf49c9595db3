// Proves the longest names are handled at the format's limit: a host name
// of 255 characters cannot be stored (a stored name holds at most 237) and
// is refused with a message and counted, while the others are added; an
// entry with the longest stored name lists and extracts.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/FaultHelpers.h"

TEST(LongNames, RefusedAboveTheFormatsLimitAndKeptAtIt) {
    ScratchDir dir;
    const std::string too_long = std::string(251, 'N') + ".TXT";  // 255 characters
    const std::string longest = std::string(233, 'M') + ".TXT";   // 237 characters
    write_file(dir / too_long, "not stored");
    write_file(dir / longest, "stored at the limit");
    write_file(dir / "SHORT.TXT", "short");

    RunResult r = run_vak({"a", "ARC", too_long, longest, "SHORT.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 28) << r.err;  // one counted error
    EXPECT_NE(r.err.find(too_long), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;

    ScratchDir out;
    RunResult x = run_vak({"x", "-o0", dir / "ARC"}, in_dir(out.path()));
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(out / longest), "stored at the limit");
    EXPECT_EQ(read_file(out / "SHORT.TXT"), "short");
    EXPECT_FALSE(file_exists(out / too_long));
}
