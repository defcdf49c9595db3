// Proves the extraction policy: output paths stay inside the destination
// whatever a stored name holds (drive prefixes, leading separators and
// ".." components), e keeps only the final component, the newer-than rule
// compares date first and treats equal stamps as not newer, and file
// stamps set by name read back the same.
#include <gtest/gtest.h>

#include <string>

#include "format/ExtractPolicy.h"
#include "tests/support/RunProgram.h"

namespace {

// One call of build_target with its expected outcome. The target is null for each refused name,
// which tells the test to expect an unchanged output string.
struct TargetCase {
    TargetForm form;
    const char* dest;
    const char* stored;
    TargetVerdict verdict;
    const char* target;  // when ok
};

// Prefixes are stripped repeatedly: "C:/D:/A.C" loses "C:", "/", "D:" and "/" before "OUT/" is put
// in front. A ".." component is refused even where the path would stay inside, as in "SUB\..",
// while dots within a longer name such as "A..B" or "..C" are kept. A name with nothing left but
// separators or "." components gives no_name.
const TargetCase TARGET_CASES[] = {
    {TargetForm::with_path, "", "SRC/A.C", TargetVerdict::ok, "SRC/A.C"},
    {TargetForm::with_path, "OUT/", "/SRC/A.C", TargetVerdict::ok, "OUT/SRC/A.C"},
    {TargetForm::with_path, "OUT/", "//SRC/A.C", TargetVerdict::ok, "OUT/SRC/A.C"},
    {TargetForm::with_path, "", "C:\\SRC\\A.C", TargetVerdict::ok, "SRC/A.C"},
    {TargetForm::with_path, "OUT/", "D:A.C", TargetVerdict::ok, "OUT/A.C"},
    {TargetForm::with_path, "OUT/", "C:/D:/A.C", TargetVerdict::ok, "OUT/A.C"},
    {TargetForm::with_path, "OUT", "A.C", TargetVerdict::ok, "OUT/A.C"},
    {TargetForm::with_path, "", "./A..B/..C", TargetVerdict::ok, "./A..B/..C"},
    {TargetForm::with_path, "OUT/", "../A.C", TargetVerdict::leaves_destination, nullptr},
    {TargetForm::with_path, "OUT/", "SUB/../../A.C", TargetVerdict::leaves_destination, nullptr},
    {TargetForm::with_path, "OUT/", "SUB\\..", TargetVerdict::leaves_destination, nullptr},
    {TargetForm::with_path, "", "C:..\\A.C", TargetVerdict::leaves_destination, nullptr},
    {TargetForm::with_path, "OUT/", "/", TargetVerdict::no_name, nullptr},
    {TargetForm::with_path, "OUT/", "C:./.", TargetVerdict::no_name, nullptr},
    {TargetForm::final_component, "", "SRC/SUB/A.C", TargetVerdict::ok, "A.C"},
    {TargetForm::final_component, "OUT/", "C:A.C", TargetVerdict::ok, "OUT/A.C"},
    {TargetForm::final_component, "", "C:A.C", TargetVerdict::ok, "A.C"},
    {TargetForm::final_component, "OUT/", "SRC\\..", TargetVerdict::leaves_destination, nullptr},
    {TargetForm::final_component, "OUT/", "SRC/", TargetVerdict::no_name, nullptr},
};

}  // namespace

TEST(ExtractPolicy, TargetsStayInsideTheDestination) {
    for (const TargetCase& c : TARGET_CASES) {
        // The marker shows that a refused name leaves the caller's string alone, so no half-built
        // path can be picked up from it.
        std::string target = "untouched";
        const TargetVerdict verdict = build_target(c.form, c.dest, c.stored, '/', target);
        EXPECT_EQ(verdict, c.verdict) << c.stored;
        EXPECT_EQ(target, c.target ? c.target : "untouched") << c.stored;
    }
}

// Both kinds of separator in the stored name become the one passed in, so "A/B\C" turns into
// "A\B\C". The destination already ends in a separator and does not gain a second one.
TEST(ExtractPolicy, SeparatorsOfTheStoredPartFollowTheRun) {
    std::string target;
    ASSERT_EQ(build_target(TargetForm::with_path, "OUT\\", "A/B\\C", '\\', target),
              TargetVerdict::ok);
    EXPECT_EQ(target, "OUT\\A\\B\\C");
}

TEST(ExtractPolicy, EntryIsNewerComparesDateFirstThenTime) {
    struct Case {
        std::uint16_t entry_date, entry_time, file_date, file_time;
        bool newer;
    };
    // A time word counts seconds in steps of two, so 0x4824 is two seconds after 0x4823. The last
    // row catches a signed comparison, in which 0xFFFF would be -1 and older than 0x7FFF.
    const Case cases[] = {
        {0x1C67, 0x4823, 0x1C67, 0x4823, false},  // equal stamps
        {0x1C67, 0x4824, 0x1C67, 0x4823, true},   // two seconds later
        {0x1C67, 0x4822, 0x1C67, 0x4823, false},
        {0x1C68, 0x0000, 0x1C67, 0xFFFF, true},   // later day wins over time
        {0x1C66, 0xFFFF, 0x1C67, 0x0000, false},
        {0xFFFF, 0x0000, 0x7FFF, 0x0000, true},   // unsigned words
    };
    for (const Case& c : cases) {
        dos::DosDateTime entry, file;
        entry.date = c.entry_date;
        entry.time = c.entry_time;
        file.date = c.file_date;
        file.time = c.file_time;
        EXPECT_EQ(entry_is_newer(entry, file), c.newer) << std::hex << c.entry_date << " " << c.entry_time;
    }
}

// The time argument comes before the date in set_file_info. The seconds are even, as DOS stamps
// require, so the words can be compared exactly after the round trip.
TEST(ExtractPolicy, FileInfoRoundTripsAndMissingFilesReadAsZero) {
    ScratchDir dir;
    const std::string path = dir / "A.TXT";
    write_file(path, "abc");
    ASSERT_TRUE(set_file_info(path.c_str(), dos::ATTR_ARCHIVE, 0x4823, 0x1C67));
    std::uint8_t attributes = 0;
    dos::DosDateTime when;
    ASSERT_TRUE(get_file_info(path.c_str(), attributes, when));
    EXPECT_EQ(when.time, 0x4823);
    EXPECT_EQ(when.date, 0x1C67);
    // Masked so that other attribute bits reported for the file do not matter.
    EXPECT_EQ(attributes & dos::ATTR_ARCHIVE, dos::ATTR_ARCHIVE);

    const std::string missing = dir / "NONE.TXT";
    // Nonzero starting values prove that a failed lookup clears its outputs, not merely that they
    // were zero already.
    attributes = 0xFF;
    when.time = when.date = 1;
    EXPECT_FALSE(get_file_info(missing.c_str(), attributes, when));
    EXPECT_EQ(attributes, 0);
    EXPECT_EQ(when.time, 0);
    EXPECT_EQ(when.date, 0);
    EXPECT_FALSE(set_file_info(missing.c_str(), 0, 0, 0));
}
