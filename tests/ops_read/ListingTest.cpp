// Proves the listing byte for byte: the heading, the short and verbose
// entry lines for files, labels and directories (long paths cut to "..."
// and 37 characters, names beyond 8.3 kept out of the figures' columns), the ratio column at its edges, the brief form with
// its "=" total, the terse form, "No match found!", the bare count line,
// dates in every date order and in the 12-hour clock (0 and 12 as 12 am
// and 12 pm, each text a value of its own), and totals beyond 32 bits.
#include <gtest/gtest.h>

#include "cli/ProgramSettings.h"
#include "ops/Listing.h"
#include "tests/ops_read/OpsReadSupport.h"

namespace {

// Feeds hand-made file, label and directory records to ArchiveListing and checks the text it
// prints. The fixture fixes the country and the archive's stamp, and list() captures one whole
// listing, from heading to footer. The run settings choose the form, so a test changes them before
// it calls list(). The footer's sums build up from the records given to print_entry, while its
// file count is passed in separately. Dates are also checked by direct calls to the formatter, and
// the 64-bit totals by running the real program on an archive written byte by byte.
const char* const RULER = "============== ========== ========== ===== ===================\n";

FileHeader file_record(const char* name, std::uint32_t original, std::uint32_t packed) {
    // The stamp stays as stored_header sets it; the expected lines show it as 7 March 1994,
    // 9:05:06. Sizes and CRC are simply overwritten, as no data stands behind the record.
    FileHeader h = stored_header(name, "");
    h.method = 4;
    h.original_size = original;
    h.packed_size = packed;
    h.attributes = dos::ATTR_ARCHIVE | dos::ATTR_READ_ONLY;
    h.crc = 0x1234ABCD;
    return h;
}

FileHeader named_record(const char* name, std::uint8_t attributes, std::uint32_t crc) {
    // The CRC matters for labels, which print it as "Label #0BADF00D"; directory lines leave that
    // column blank.
    FileHeader h = stored_header(name, "");
    h.attributes = attributes;
    h.crc = crc;
    return h;
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset also puts back the default country, so it has to come before the country is
        // set here.
        reset_run_state('L');
        CountrySettings country;
        country.date_format = 0;
        country.date_separator = '-';
        country.time_separator = ':';
        set_country_settings(country);
        // The content is never parsed: the footer needs the file only for its stamp, which differs
        // from the entries' stamp so that the two cannot be mixed up unnoticed.
        write_file(archive_, "x");
        dos::DosDateTime when;
        when.date = 0x1D21;  // 1 September 1994
        when.time = 0x6000;  // 12:00:00
        dos::set_file_time(archive_.c_str(), when);
    }
    // Lists the records and the footer with the given count.
    std::string list(const std::vector<std::pair<ListKind, FileHeader>>& records,
                     std::uint32_t count) {
        // The capture must start before the first print. A new ArchiveListing for each call starts
        // the sums at zero and prints the heading again.
        OutputCapture capture;
        ArchiveListing listing;
        for (const auto& [kind, record] : records) listing.print_entry(run_settings(), kind, record);
        listing.print_footer(run_settings(), count, archive_);
        return capture.text();
    }
    ScratchDir dir_;
    std::string archive_ = dir_ / "ARC.VAK";
};

}  // namespace

TEST_F(Listing, ShortFormWithLabelAndDirectories) {
    mutable_run_settings().include_subdirs = true;
    const std::string out = list(
        {
            {ListKind::label, named_record("MYDISK", dos::ATTR_VOLUME_LABEL, 0x0BADF00D)},
            {ListKind::file, file_record("SRC/HELLO.TXT", 1000, 547)},
            {ListKind::file, file_record("README", 950, 950)},
            {ListKind::directory, named_record("SRC/SUB", dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN, 0)},
            {ListKind::directory,
             named_record("C:ALPHA/BETA/GAMMA/DELTA/EPSILON/ZETA/ETA.DIR", dos::ATTR_DIRECTORY, 0)},
        },
        2);
    // Label and directories add nothing to the sums: 1000 + 950 = 1950 and 547 + 950 = 1497, so
    // 453 of 1950 saved gives 23.2. In the P column "/" marks a file stored with a path and "."
    // one without. The shortened path fills 2 + 3 + 37 = 42 columns, just up to the space before
    // the date.
    EXPECT_EQ(out,
              "Filename         Original Compressed Vak'd  Last modification  MPASHR CRC\n"
              "-------------- ---------- ---------- ----- ------------------- ------ --------\n"
              "MYDISK                                     03-07-1994  9:05:06 Label #0BADF00D\n"
              "  HELLO   .TXT       1000        547  45.3 03-07-1994  9:05:06 4/A..R 1234ABCD\n"
              "  README              950        950   0.0 03-07-1994  9:05:06 4.A..R 1234ABCD\n"
              "  SRC/SUB                                  03-07-1994  9:05:06 //..H. \n"
              "C:...BETA/GAMMA/DELTA/EPSILON/ZETA/ETA.DIR 03-07-1994  9:05:06 //.... \n"
              + std::string(RULER) +
              "    2 files.         1950       1497  23.2 09-01-1994 12:00:00\n");
}

// Guards the columns against names beyond 8.3: a base of more than 8 or
// an extension of more than 4 characters pushed every figure after it out
// of line. Such a name takes the 12 columns whole, and one longer than
// that goes on a line of its own with the figures under their headings.
TEST_F(Listing, NamesBeyondEightDotThreeKeepTheColumns) {
    mutable_run_settings().include_subdirs = true;
    const std::string out = list(
        {
            {ListKind::label, named_record("A-LABEL-OF-15CH", dos::ATTR_VOLUME_LABEL, 0x0BADF00D)},
            {ListKind::file, file_record("JS/JQUERY.MIN.JS", 1000, 547)},
            {ListKind::file, file_record("NOTES.TEXT", 1000, 547)},
            {ListKind::file, file_record("C:ABCDEFGHIJ.C", 1000, 547)},
            {ListKind::file, file_record("README.MARKDOWN", 1000, 547)},
            {ListKind::file, file_record("ABCDEFGH.TXT", 1000, 547)},
        },
        5);
    // Stops after the method digit, because the P column differs: "/" for the entry stored under
    // JS, "." for the others.
    const std::string figures = "       1000        547  45.3 03-07-1994  9:05:06 4";
    const std::string rest = ".A..R 1234ABCD\n";
    const std::string pad14(14, ' ');
    // JQUERY.MIN.JS has 13 characters and moves to its own line, while ABCDEFGHIJ.C has exactly 12
    // and stays. NOTES.TEXT would fit too, but is printed unsplit, without the padding before the
    // dot that HELLO.TXT gets. A label may use all 14 columns, so one of 15 characters moves as
    // well.
    EXPECT_EQ(out,
              "Filename         Original Compressed Vak'd  Last modification  MPASHR CRC\n"
              "-------------- ---------- ---------- ----- ------------------- ------ --------\n"
              "A-LABEL-OF-15CH\n" + pad14 + std::string(29, ' ') + "03-07-1994  9:05:06 Label #0BADF00D\n"
              "  JQUERY.MIN.JS\n" + pad14 + figures + "/A..R 1234ABCD\n"
              "  NOTES.TEXT  " + figures + rest +
              "C:ABCDEFGHIJ.C" + figures + rest +
              "  README.MARKDOWN\n" + pad14 + figures + rest +
              "  ABCDEFGH.TXT" + figures + rest + RULER +
              "    5 files.         5000       2735  45.3 09-01-1994 12:00:00\n");
}

TEST_F(Listing, VerboseFormPutsTheNameOnItsOwnLine) {
    mutable_run_settings().command = 'V';
    const std::string out = list(
        {
            {ListKind::file, file_record("SRC/HELLO.TXT", 1000, 0)},
            {ListKind::directory, named_record("SRC", dos::ATTR_DIRECTORY, 0)},
        },
        1);
    const std::string pad14(14, ' ');
    // The name keeps its full path here, and the figures stand 14 columns in, so that they still
    // line up with the footer, which is the same as in the short form.
    EXPECT_EQ(out,
              pad14 + "   Original Compressed Vak'd  Last modification  MPASHR CRC\n" + pad14 +
                  " ---------- ---------- ----- ------------------- ------ --------\n"
                  "SRC/HELLO.TXT\n" + pad14 +
                  "       1000          0 100.0 03-07-1994  9:05:06 4/A..R 1234ABCD\n"
                  "SRC\n" + std::string(42, ' ') + " 03-07-1994  9:05:06 //.... \n" + RULER +
                  "    1 files.         1000          0 100.0 09-01-1994 12:00:00\n");
}

TEST_F(Listing, RatioColumnFromTheRoundedPerMille) {
    struct Case {
        std::uint32_t original, packed;
        const char* ratio;
    };
    // 3 packed to 1 saves 666.67 per mille, which rounds to 667 and prints as 66.7; cutting off
    // would give 66.6. An empty file must give 0.0 and not divide by zero.
    const Case cases[] = {
        {1000, 1000, "  0.0"}, {1000, 0, "100.0"}, {1000, 950, "  5.0"},
        {1000, 995, "  0.5"},  {0, 0, "  0.0"},   {3, 1, " 66.7"},
    };
    for (const Case& c : cases) {
        const std::string out = list({{ListKind::file, file_record("A", c.original, c.packed)}}, 1);
        // Skips the heading: the entry line is the first that begins with two spaces and the name.
        const std::string line = out.substr(out.find("\n  A") + 1);
        // The ratio starts after the 14 name columns and 23 more: two figures of 10, each with a
        // space before it, and one further space.
        EXPECT_EQ(line.substr(14 + 23, 5), c.ratio) << c.original << "/" << c.packed;
    }
}

TEST_F(Listing, BriefFormWithTotals) {
    mutable_run_settings().brief_listing = true;
    mutable_run_settings().brief_totals = true;
    std::vector<std::pair<ListKind, FileHeader>> records = {
        {ListKind::label, named_record("MYDISK", dos::ATTR_VOLUME_LABEL, 0)},
        {ListKind::directory, named_record("SRC", dos::ATTR_DIRECTORY, 0)},
    };
    for (int i = 0; i < 12; ++i) records.push_back({ListKind::file, file_record("SRC/A.TXT", 10288, 9)});
    // One size differs, so the sum has to come from each record: 11 * 10288 + 10300 = 123468.
    records.back().second.original_size = 10288 + 12;  // 12 files of 123468 bytes in all
    const std::string out = list(records, 12);
    std::string expected =
        "03-07-1994  9:05 Label..... MYDISK\n"
        "03-07-1994  9:05 Directory. SRC\n";
    for (int i = 0; i < 11; ++i) expected += "03-07-1994  9:05 .....10288 SRC/A.TXT\n";
    expected += "03-07-1994  9:05 .....10300 SRC/A.TXT\n";
    // The total ends in column 27, right below the entries' sizes: 12 + 15 here, 17 + 10 there.
    expected += "   12 files.        =123468\n";
    EXPECT_EQ(out, expected);
}

TEST_F(Listing, CountsWithoutEntries) {
    EXPECT_EQ(list({}, 0), "No match found!\n");
    mutable_run_settings().brief_listing = true;
    // Brief listing stays set for the rest of this test. With no entry printed there is no "="
    // total, even once brief_totals is on, and a count of 0 no longer gives "No match found!".
    EXPECT_EQ(list({}, 3), "    3 files.  \n");  // the count line of other commands
    mutable_run_settings().brief_totals = true;
    EXPECT_EQ(list({}, 0), "    0 files.  \n");
}

TEST_F(Listing, TerseFormKeepsOnlyHeadingAndTotals) {
    mutable_run_settings().terse = true;
    const std::string out = list({{ListKind::file, file_record("SRC/HELLO.TXT", 1000, 547)}}, 1);
    // The entry's line is left out, but its sizes still reach the totals. The heading also loses
    // its MPASHR and CRC columns and the dashes below it.
    EXPECT_EQ(out, "Filename         Original Compressed Vak'd  Last modification\n" +
                       std::string(RULER) +
                       "    1 files.         1000        547  45.3 09-01-1994 12:00:00\n");
}

TEST_F(Listing, FooterShowsZeroDateWhenTheArchiveCannotBeRead) {
    OutputCapture capture;
    ArchiveListing listing;
    listing.print_entry(run_settings(), ListKind::file, file_record("A", 1, 1));
    // Called directly because list() always passes the existing archive. A stamp of zero reads as
    // month 0, day 0 of 1980.
    listing.print_footer(run_settings(), 1, dir_ / "MISSING.VAK");
    const std::string out = capture.text();
    EXPECT_NE(out.find("  0.0 00-00-1980  0:00:00\n"), std::string::npos) << out;
}

TEST(FormatDosDateTime, CountryOrdersAndClocks) {
    struct Case {
        std::uint16_t date_format;
        char date_sep, time_sep;
        bool clock_24h;
        std::uint16_t date, time;
        const char* text;
    };
    // 14 << 9 | 3 << 5 | 7: the year counted from 1980, then month and day.
    const std::uint16_t march7 = 0x1C67;
    // 0x48A3 is 9 << 11 | 5 << 5 | 3, with seconds stored halved, so 3 means 6. The 12-hour clock
    // puts am or pm in place of the seconds, which keeps the text at 19 characters. Fields out of
    // range are printed as they are.
    const Case cases[] = {
        {0, '-', ':', true, march7, 0x48A3, "03-07-1994  9:05:06"},
        {1, '.', ':', true, march7, 0x48A3, "07.03.1994  9:05:06"},
        {2, '/', '.', true, march7, 0xBF7D, "1994/03/07 23.59.58"},
        {1, '/', ':', false, march7, 0x0000, "07/03/1994 12:00 am"},  // midnight
        {1, '/', ':', false, march7, 0x6000, "07/03/1994 12:00 pm"},  // noon
        {1, '/', ':', false, march7, 0x48A3, "07/03/1994  9:05 am"},
        {1, '/', ':', false, march7, 0x6BE0, "07/03/1994  1:31 pm"},
        {0, '-', ':', true, 0xFFFF, 0xFFFF, "15-31-2107 31:63:62"},  // fields at their widest
    };
    for (const Case& c : cases) {
        CountrySettings country;
        country.date_format = c.date_format;
        country.date_separator = c.date_sep;
        country.time_separator = c.time_sep;
        country.clock_24h = c.clock_24h;
        set_country_settings(country);
        const auto text = format_dos_datetime(c.date, c.time);
        // A second call leaves the first text as it was.
        const auto other = format_dos_datetime(0x0021, 0);
        // Both texts are read after the second call: if they shared a buffer, this one would now
        // show 1 January 1980.
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_NE(std::string(other), c.text);
    }
    // No fixture resets the country here, so the last case's settings would stay for later tests.
    set_country_settings(CountrySettings{});
}

namespace {

// An entry header of a stored entry with the given sizes (CRC 0).
std::string entry_header(const std::string& name, std::uint32_t size) {
    std::string body(1, '\0');  // method: stored
    // Both sizes, lowest byte first: 3000000000 is 0xB2D05E00 and gives 00 5E D0 B2. As the two
    // are equal, their order does not matter.
    for (int field = 0; field < 2; ++field)
        for (int i = 0; i < 4; ++i) body += static_cast<char>(size >> (8 * i) & 0xFF);
    body += std::string(9, '\0') + name;  // time, date, attributes, CRC
    unsigned sum = 0;
    for (char c : body) sum += static_cast<std::uint8_t>(c);
    // The length byte counts only the body, 18 bytes plus the name, so a name may have at most 237
    // characters. The checksum is the body's byte sum modulo 256.
    return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xFF) + body;
}

}  // namespace

// Guards the totals against wrapping at 32 bits: two entries of 3,000,000,000
// bytes (their data a hole in a sparse file) total 6000000000.
TEST(ListingTotals, AreSixtyFourBitWide) {
    ScratchDir dir;
    // One size fits in 32 bits but two do not: a wrapped total would read 1705032704.
    constexpr std::uint32_t SIZE = 3000000000u;
    const std::string path = dir / "BIG.VAK";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string start = std::string("KWVAK1") + '\0' + '\3' + entry_header("A.BIN", SIZE);
    const std::string second = entry_header("B.BIN", SIZE);
    // The length 8 is needed because the literal holds a zero byte, at which the string would
    // otherwise end.
    const std::string end = std::string("\3\5\0KWVAK", 8) + '\0';
    std::fwrite(start.data(), 1, start.size(), f);
    // Seeking past the end and writing there leaves the hole. The next header must stand exactly
    // SIZE bytes after the first one ends.
    ASSERT_EQ(fseeko(f, static_cast<off_t>(start.size()) + SIZE, SEEK_SET), 0);
    std::fwrite(second.data(), 1, second.size(), f);
    // off_t is applied before doubling, as 2 * SIZE would wrap in 32 bits.
    ASSERT_EQ(fseeko(f, static_cast<off_t>(start.size() + second.size()) + 2 * static_cast<off_t>(SIZE), SEEK_SET), 0);
    std::fwrite(end.data(), 1, end.size(), f);
    // Buffered bytes may be written only now, so a failed write can first show here.
    ASSERT_EQ(std::fclose(f), 0);
    for (const char* command : {"l", "v"}) {
        const RunResult r = run_vak({command, "BIG"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        // The pattern stops before the date, which is the time the archive was just written.
        EXPECT_NE(r.out.find("    2 files.   6000000000 6000000000   0.0 "), std::string::npos) << r.out;
    }
    const RunResult brief = run_vak({"lb", "BIG"}, in_dir(dir.path()));
    EXPECT_NE(brief.out.find("    2 files.    =6000000000\n"), std::string::npos) << brief.out;
}
