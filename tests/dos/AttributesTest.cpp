// Proves the attribute mapping (read-only from the owner's write bit;
// hidden, system and archive stored as "0x.." text in user.DOSATTRIB; the
// defaults when nothing is stored; false when bits cannot be stored) and
// the date mapping (round trip in local time, even seconds, clamping to
// the DOS range), and that an open file reports the same as the lookups
// by name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dos/Dos.h"
#include "dos/HostNames.h"
#include "tests/dos/InScratchDir.h"

namespace {

using AttributesTest = InScratchDir;

// Creates real files under lower-case host names, reaches them through upper-case DOS names and
// compares the answers with what stat, getxattr and localtime_r report. Stored attribute bits need
// a file system that takes user attributes, so a probe sets and removes a throwaway one first, and
// tests that depend on them are skipped or reduced if it fails. Time tests fix the zone through
// EnvironmentZone, which puts the old one back on leaving the scope. The last test ties the two
// halves together by comparing an open file with the lookups by name.
bool xattrs_supported(const char* host) {
    return setxattr(host, "user.vak-probe", "1", 1, 0) == 0 &&
           removexattr(host, "user.vak-probe") == 0;
}

std::string stored_text(const char* host) {
    char buf[64];
    ssize_t n = getxattr(host, "user.DOSATTRIB", buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n));
}

std::uint8_t attributes_of(const char* dos_path) {
    // Starts with all bits set, so a lookup that fails without writing can't pass for a plausible
    // result.
    std::uint8_t a = 0xFF;
    EXPECT_TRUE(dos::get_attributes(dos_path, a)) << dos_path;
    return a;
}

TEST_F(AttributesTest, DefaultsWithoutStoredAttributes) {
    write_file("plain.txt", "");
    write_file(".hidden", "");
    make_dir("dir");
    make_dir(".hdir");
    write_file("ro.txt", "");
    // Mode 0444 takes away the owner's write bit, which is where the read-only attribute comes
    // from.
    ASSERT_EQ(chmod("ro.txt", 0444), 0);
    EXPECT_EQ(attributes_of("PLAIN.TXT"), dos::ATTR_ARCHIVE);
    EXPECT_EQ(attributes_of(".HIDDEN"), dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE);
    EXPECT_EQ(attributes_of("DIR"), dos::ATTR_DIRECTORY);
    EXPECT_EQ(attributes_of(".HDIR"), dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN);
    EXPECT_EQ(attributes_of("RO.TXT"), dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE);
    std::uint8_t a;
    EXPECT_FALSE(dos::get_attributes("NOPE", a));
}

TEST_F(AttributesTest, ReadOnlyIsTheOwnerWriteBit) {
    write_file("f", "");
    // The group's write bit is set too, so clearing more than the owner's bit would show: 0664 has
    // to become 0464, not 0444.
    ASSERT_EQ(chmod("f", 0664), 0);
    ASSERT_TRUE(dos::set_attributes("F", dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE));
    struct stat st;
    ASSERT_EQ(stat("f", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0464u);  // only the owner's write bit goes
    ASSERT_TRUE(dos::set_attributes("F", dos::ATTR_ARCHIVE));
    ASSERT_EQ(stat("f", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(stored_text("f"), "<none>");  // the defaults need nothing stored
}

TEST_F(AttributesTest, StoredBitsRoundTripAsHexText) {
    write_file("f", "");
    make_dir("d");
    if (!xattrs_supported("f")) GTEST_SKIP() << "no user extended attributes here";
    struct Case { const char* host; const char* dos; std::uint8_t set, read_back; const char* text; };
    // The stored number leaves read-only out, since the file mode holds it: read-only, hidden and
    // archive are stored as 0x22, not 0x23. A directory gets its 0x10 added, giving 0x12 for
    // hidden. Zero is stored explicitly, because a file with nothing stored would read back as
    // archive. The cases run in sequence on the same file, so the one after read-only also has to
    // give the write bit back.
    const Case cases[] = {
        {"f", "F", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, dos::ATTR_HIDDEN | dos::ATTR_SYSTEM, "0x6"},
        {"f", "F", 0, 0, "0x0"},
        {"f", "F", dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE,
         dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE, "0x22"},
        {"f", "F", dos::ATTR_ARCHIVE, dos::ATTR_ARCHIVE, "0x20"},
        {"d", "D", dos::ATTR_HIDDEN, dos::ATTR_HIDDEN | dos::ATTR_DIRECTORY, "0x12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(dos::set_attributes(c.dos, c.set));
        EXPECT_EQ(attributes_of(c.dos), c.read_back);
        EXPECT_EQ(stored_text(c.host), c.text);
    }
}

TEST_F(AttributesTest, MalformedStoredTextFallsBackToTheDefaults) {
    write_file(".f", "");
    if (!xattrs_supported(".f")) GTEST_SKIP() << "no user extended attributes here";
    // No digits, wrong digits, more than 32 bits and a missing 0x prefix. The dot name makes the
    // fallback recognisable: "6" taken as a number would give hidden and system instead of hidden
    // and archive.
    const char* texts[] = {"junk", "0x", "0xZZ", "0x123456789", "6"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        ASSERT_EQ(setxattr(".f", "user.DOSATTRIB", t, strlen(t), 0), 0);
        EXPECT_EQ(attributes_of(".F"), dos::ATTR_HIDDEN | dos::ATTR_ARCHIVE);
    }
    // The length 8 is given by hand, because strlen would stop at the embedded NUL and the tail
    // would never be stored.
    ASSERT_EQ(setxattr(".f", "user.DOSATTRIB", "0x4\0junk", 8, 0), 0);  // text ends at its NUL
    EXPECT_EQ(attributes_of(".F"), dos::ATTR_SYSTEM);
}

// Where nothing can be stored (user attributes are refused on special
// files everywhere), only bits equal to the defaults can be set.
TEST_F(AttributesTest, UnstorableBitsReportFailure) {
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    EXPECT_TRUE(dos::set_attributes("PIPE", 0));
    EXPECT_FALSE(dos::set_attributes("PIPE", dos::ATTR_HIDDEN));
    // Archive is a default for regular files but not for a pipe, so here it would have to be
    // stored, and that fails. Setting 0 matches the pipe's defaults and succeeds.
    EXPECT_FALSE(dos::set_attributes("PIPE", dos::ATTR_ARCHIVE));
    EXPECT_FALSE(dos::set_attributes("Z:PIPE", 0));
}

// Switches the process to another time zone for one scope. The destructor restores TZ even when a
// failed ASSERT leaves the test early, so later tests aren't affected; had_ keeps an unset
// variable apart from an empty one.
class EnvironmentZone {
public:
    explicit EnvironmentZone(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        // Copied before setenv runs, since the pointer from getenv may not survive the change.
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~EnvironmentZone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
private:
    bool had_;
    std::string old_;
};

TEST_F(AttributesTest, FileTimesRoundTripInLocalTime) {
    // The rule is spelled out, so no zone database is needed: one hour ahead of UTC, with summer
    // time from the last Sunday in March to the last Sunday in October. The January and July cases
    // fall on either side of it.
    EnvironmentZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    write_file("t", "");
    struct Case { int year, month, day, hour, minute, second; };
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 58}, {2024, 7, 15, 12, 30, 10},
        {2024, 1, 15, 1, 2, 4}, {2107, 12, 31, 23, 59, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        dos::DosDateTime when;
        // 2024-07-15 packs to 44 << 9 | 7 << 5 | 15 = 0x58EF. The years 1980 and 2107 are the ends
        // of the 7-bit field, and the seconds in the table are even because half of them is
        // stored.
        when.date = static_cast<std::uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        when.time = static_cast<std::uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
        ASSERT_TRUE(dos::set_file_time("T", when));
        dos::DosDateTime back;
        ASSERT_TRUE(dos::get_file_time("T", back));
        EXPECT_EQ(back.date, when.date);
        EXPECT_EQ(back.time, when.time);
        struct stat st;
        ASSERT_EQ(stat("t", &st), 0);
        struct tm tm;
        localtime_r(&st.st_mtime, &tm);
        // The round trip alone would also pass if both directions shared the same wrong offset;
        // the host's own view of the hour rules that out.
        EXPECT_EQ(tm.tm_hour, c.hour);  // local wall-clock time, summer or winter
    }
}

TEST(DosTimes, HostTimesAreClampedAndRoundedDown) {
    EnvironmentZone zone("UTC0");
    struct Case { long long seconds; std::uint16_t date, time; };
    // 0x0021 is year 0, month 1, day 1, the lowest valid DOS date. 0xFF9F is 127 << 9 | 12 << 5 |
    // 31, the highest, and 0xBF7D is 23:59 with 29 half seconds. For 01:01:01 the time is 0x0800 +
    // 0x0020 + 0 = 0x0820.
    const Case cases[] = {
        {0, 0x0021, 0x0000},                   // 1970 reads as 1980-01-01 00:00:00
        {-86400LL * 365, 0x0021, 0x0000},
        {315532800, 0x0021, 0x0000},           // 1980-01-01 00:00:00
        {315532800 + 3661, 0x0021, 0x0820},    // 01:01:01 shows as 01:01:00
        {4354819199LL, 0xFF9F, 0xBF7D},        // 2107-12-31 23:59:59 -> :58
        {4354819200LL, 0xFF9F, 0xBF7D},        // 2108 clamps to the last DOS time
        {253402300799LL, 0xFF9F, 0xBF7D},
    };
    for (const Case& c : cases) {
        dos::DosDateTime w = dos::detail::dos_time_from_host(c.seconds);
        EXPECT_EQ(w.date, c.date) << c.seconds;
        EXPECT_EQ(w.time, c.time) << c.seconds;
    }
}

TEST_F(AttributesTest, FileDatedBefore1980ReadsAs1980) {
    write_file("old", "");
    // Leaves the access time alone and sets the modification time to 400 days after the start of
    // 1970, a moment the host can store but DOS can't express.
    struct timespec times[2] = {{0, UTIME_OMIT}, {86400 * 400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "old", times, 0), 0);
    dos::DosDateTime when;
    ASSERT_TRUE(dos::get_file_time("OLD", when));
    EXPECT_EQ(when.date, 0x0021);
    EXPECT_EQ(when.time, 0);
    EXPECT_FALSE(dos::get_file_time("MISSING", when));
}

}  // namespace

namespace {

// An open file reports the same attributes, time and length as the lookups
// by name, for defaults, read-only, a dot name and stored bits alike.
TEST_F(AttributesTest, OpenFileInfoAgreesWithTheLookupsByName) {
    write_file("plain.txt", "12345");
    write_file(".hidden", "");
    write_file("ro.txt", "abc");
    ASSERT_EQ(chmod("ro.txt", 0444), 0);
    write_file("stored", "x");
    // Without attribute support the second half isn't run, and the STORED case below still
    // compares both lookups, just with default bits.
    const bool stored = xattrs_supported("stored") &&
                        dos::set_attributes("STORED", dos::ATTR_SYSTEM | dos::ATTR_HIDDEN);
    struct Case { const char* dos; std::uint64_t size; };
    const Case cases[] = {{"PLAIN.TXT", 5}, {".HIDDEN", 0}, {"RO.TXT", 3}, {"STORED", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        dos::File f;
        ASSERT_TRUE(f.open(c.dos, dos::File::Mode::read));
        std::uint8_t a = 0xFF;
        dos::DosDateTime when, by_name;
        std::uint64_t size = 0;
        ASSERT_TRUE(f.get_info(a, when, size));
        EXPECT_EQ(a, attributes_of(c.dos));
        ASSERT_TRUE(dos::get_file_time(c.dos, by_name));
        EXPECT_EQ(when.date, by_name.date);
        EXPECT_EQ(when.time, by_name.time);
        EXPECT_EQ(size, c.size);
    }
    if (stored) {
        // The loop only shows that both lookups agree; this makes sure that they agree on the bits
        // that were set.
        EXPECT_EQ(attributes_of("STORED"), dos::ATTR_SYSTEM | dos::ATTR_HIDDEN);
    }
    // Pending writes count in the length, as in length().
    dos::File out;
    ASSERT_TRUE(out.open("NEW.BIN", dos::File::Mode::create));
    ASSERT_EQ(out.write(reinterpret_cast<const std::uint8_t*>("abcd"), 4), 4u);
    std::uint8_t a = 0;
    dos::DosDateTime when;
    std::uint64_t size = 0;
    // Asked while the file is still open, so the four bytes must count before a close could have
    // written them out.
    ASSERT_TRUE(out.get_info(a, when, size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(a, dos::ATTR_ARCHIVE);
}

}  // namespace
