// Proves that the count and total fields of the listing and of the final
// count line widen instead of losing their high digits: an archive of
// 100,000 tiny stored entries lists, tests and prints with "100000 files.",
// and totals of twelve digits keep all of them. Archives below those
// figures keep their columns exactly (the other listing tests hold them).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr int MANY = 100000;

// Entries D00/F00000 .. D19/F99999 of one byte each, stored.
std::string archive_of_many_entries() {
    std::string records;
    for (int i = 0; i < MANY; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%02d/F%05d", i / 5000, i);
        records += entry_bytes(stored_header(name, "x"), "x");
    }
    return archive_of(records);
}

}  // namespace

TEST(LargeCounts, AHundredThousandEntriesAreCountedInFull) {
    ScratchDir dir;
    write_file(dir / "MANY.VAK", archive_of_many_entries());
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // in standard output, or the console for p
    };
    const Case cases[] = {
        {{"l", "MANY"}, "\n100000 files.       100000     100000   0.0 "},
        {{"v", "MANY"}, "\n100000 files.       100000     100000   0.0 "},
        {{"lb", "MANY"}, "\n100000 files.        =100000\n"},
        {{"t", "-j1", "MANY"}, "100000 files.  "},
        {{"p", "-j1", "MANY"}, "100000 files."},
    };
    for (const Case& c : cases) {
        const RunResult r = run_vak(c.args, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        const std::string& shown = c.args[0] == "p" ? r.err : r.out;
        EXPECT_TRUE(contains(shown, c.expected)) << c.args[0] << ": " << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0);
    }
}

namespace {

// A stored entry's record with a size but without its data, which the
// file writer leaves as a hole.
std::string sized_record(const std::string& name, std::uint32_t size) {
    FileHeader h = stored_header(name, "");
    h.original_size = h.packed_size = size;
    return entry_bytes(h, "");
}

}  // namespace

// 34 entries of 3,000,000,000 bytes (holes in a sparse file) total
// 102,000,000,000: twelve digits, one more than the size columns hold.
TEST(LargeCounts, TotalsOfTwelveDigitsKeepThemAll) {
    ScratchDir dir;
    constexpr std::uint32_t SIZE = 3000000000u;
    constexpr int ENTRIES = 34;
    std::FILE* f = std::fopen((dir / "HUGE.VAK").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string header = archive_header_bytes();
    std::fwrite(header.data(), 1, header.size(), f);
    for (int i = 0; i < ENTRIES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", i);
        const std::string record = sized_record(name, SIZE);
        std::fwrite(record.data(), 1, record.size(), f);
        ASSERT_EQ(fseeko(f, SIZE, SEEK_CUR), 0);
    }
    const std::string end = trailer_bytes();
    std::fwrite(end.data(), 1, end.size(), f);
    ASSERT_EQ(std::fclose(f), 0);

    const RunResult listed = run_vak({"l", "HUGE"}, in_dir(dir.path()));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "\n   34 files.   102000000000 102000000000   0.0 ")) << listed.out;
    const RunResult brief = run_vak({"lb", "HUGE"}, in_dir(dir.path()));
    EXPECT_TRUE(contains(brief.out, "\n   34 files.  =102000000000\n")) << brief.out;
}
