// Proves the self-extracting stub on archives built byte by byte: every
// entry recreated below the current directory with its directories,
// contents, dates and read-only bit, blocks passed over unshown, a second
// run skipping every entry; names that would leave the current directory
// kept inside it or refused; bad entries (CRC, method, uncreatable or
// read-only file, a linked directory) reported while the walk goes on,
// links at a target replaced, a CRC error still
// ending the run with status 28 after the walk; a damaged header or a
// short write ending the run; the stub alone refusing to run; and the
// size and magic limits of the built program file, which self-extractors
// depend on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/Dos.h"
#include "format/ExtractPolicy.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A scratch directory holding the self-extractor and an empty directory
// to run it in.
struct SfxRun {
    ScratchDir dir;
    std::string exe = dir / "ARC.EXE";
    std::string run_dir = dir / "run";
    explicit SfxRun(const std::string& archive) {
        write_self_extractor(exe, archive);
        mkdir(run_dir.c_str(), 0755);
    }
    RunResult run(const std::vector<std::string>& args = {}) const {
        RunOptions options;
        options.cwd = run_dir;
        return run_program(exe, args, options);
    }
    std::string in_run(const std::string& name) const { return run_dir + "/" + name; }
};

// Runs of self-extractors made from the built stub.
class SelfExtractor : public testing::Test {
protected:
    void SetUp() override {
    }
};

TEST(StubProgram, StaysWithinTheSizeLimitAndHoldsNoArchiveMagic) {
    const std::string magic = std::string("KWVAK") + "1";
    const std::string stub = VAK_STUB_BINARY;
    const std::string stub_dir = stub.substr(0, stub.rfind('/') + 1);
    for (const std::string& path : {stub, stub_dir + "vakSFX"}) {
        const std::string bytes = read_file(path);
        ASSERT_FALSE(bytes.empty()) << path;
        EXPECT_LE(bytes.size(), 32762u) << path;
        EXPECT_EQ(bytes.find(magic), std::string::npos) << path;
    }
}

TEST(StubProgram, AloneEndsWithUnknownArchiveTypeNamingItself) {
    const RunResult r = run_program(VAK_STUB_BINARY, {});
    EXPECT_EQ(r.status, 25);
    EXPECT_EQ(r.out.rfind("vakSFXjr ", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.err, std::string("\nUnknown type of archive '") + VAK_STUB_BINARY + "'!\n")) << r.err;
}

std::string pattern_data(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 31 + (i >> 8));
    return s;
}

TEST_F(SelfExtractor, RecreatesEveryEntryAndSkipsThemWhenRunAgain) {
    const std::vector<TestEntry> entries = {
        {"A.TXT", "alpha\n", 0x6000, 0x5A21, 0x20},
        {"SUB/DEEP/B.BIN", pattern_data(70000), 0x7BCE, 0x4C8F, 0x20},
        {"SUB\\WIN.TXT", "stored with the other separator", 0x0001, 0x2221, 0x20},
        {"RO.TXT", "read only", 0x6000, 0x5A21, 0x21},
        {"EMPTY", "", 0x6000, 0x5A21, 0x20},
    };
    ArchiveBuilder builder;
    builder.block(7, std::string("\x05\x00\x00\x00\x00\x00\x00hello", 12));  // comment
    builder.block(4, std::string(84, '\x10'));                                 // envelope
    for (const TestEntry& e : entries) builder.entry(e);
    SfxRun sfx(builder.finish());

    const RunResult first = sfx.run({"-o1", "IGNORED.TXT"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out.rfind("vakSFXjr ", 0), 0u);
    EXPECT_FALSE(contains(first.out + first.err, "SE ok")) << "the envelope is not checked";
    EXPECT_FALSE(contains(first.out + first.err, "hello")) << "the comment is not shown";
    // Without a terminal each result line appears once, without redraws.
    EXPECT_EQ(count_of(first.err, "CRC Ok for "), entries.size()) << first.err;
    EXPECT_FALSE(contains(first.err, "\r")) << first.err;
    EXPECT_FALSE(file_exists(sfx.in_run("IGNORED.TXT")));
    const std::vector<std::string> on_disk = {"A.TXT", "SUB/DEEP/B.BIN", "SUB/WIN.TXT", "RO.TXT", "EMPTY"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string path = sfx.in_run(on_disk[i]);
        ASSERT_TRUE(file_exists(path)) << on_disk[i];
        EXPECT_EQ(read_file(path), entries[i].data) << on_disk[i];
        std::uint8_t attributes = 0;
        dos::DosDateTime when;
        ASSERT_TRUE(get_file_info(path.c_str(), attributes, when)) << on_disk[i];
        EXPECT_EQ(when.date, entries[i].date) << on_disk[i];
        EXPECT_EQ(when.time, entries[i].time) << on_disk[i];
        EXPECT_EQ(attributes & dos::ATTR_READ_ONLY, entries[i].attributes & dos::ATTR_READ_ONLY) << on_disk[i];
    }

    const RunResult second = sfx.run();
    ASSERT_EQ(second.status, 0) << second.err;
    for (const TestEntry& e : entries)
        EXPECT_TRUE(contains(second.err, "Skipped " + e.name + "\n")) << e.name << second.err;
    EXPECT_FALSE(contains(second.err, "Unvakmuring"));
}

TEST_F(SelfExtractor, NeverWritesOutsideTheCurrentDirectory) {
    ScratchDir outside;
    const std::string absolute = outside / "ABS.TXT";
    struct Case { std::string stored; std::string lands_at; };  // empty: refused
    const std::vector<Case> cases = {
        {"../UP.TXT", ""},
        {"SUB/../../UP2.TXT", ""},
        {"..\\UP3.TXT", ""},
        {"SUB\\..\\..\\UP4.TXT", ""},
        {absolute, absolute.substr(1)},
        {"C:DRIVE.TXT", "DRIVE.TXT"},
        {"C:\\ROOTED.TXT", "ROOTED.TXT"},
        {"//TWICE.TXT", "TWICE.TXT"},
        {"LAST.TXT", "LAST.TXT"},
    };
    ArchiveBuilder builder;
    for (const Case& c : cases) builder.entry({c.stored, "payload of " + c.stored});
    // The run directory lies two levels down, so that ".." and "../.."
    // both name directories the test can look into.
    SfxRun sfx(builder.finish());
    const std::string deep = sfx.run_dir + "/inner";
    mkdir(deep.c_str(), 0755);
    sfx.run_dir = deep;

    const RunResult r = sfx.run();
    // Regression: refused entries used to end with status 0, as if sound.
    ASSERT_EQ(r.status, 28) << r.err;
    EXPECT_TRUE(contains(r.err, "\nErrors found '4'!\n")) << r.err;
    for (const Case& c : cases) {
        if (c.lands_at.empty()) {
            EXPECT_TRUE(contains(r.err, c.stored)) << "no message for " << c.stored << r.err;
        } else {
            EXPECT_EQ(read_file(sfx.in_run(c.lands_at)), "payload of " + c.stored) << c.stored;
        }
    }
    for (const std::string escaped : {"UP.TXT", "UP2.TXT", "UP3.TXT", "UP4.TXT"}) {
        EXPECT_FALSE(file_exists(sfx.dir / ("run/" + escaped))) << escaped;
        EXPECT_FALSE(file_exists(sfx.dir / escaped)) << escaped;
    }
    EXPECT_FALSE(file_exists(absolute));
}

TEST_F(SelfExtractor, ReportsBadEntriesAndGoesOn) {
    ArchiveBuilder builder;
    builder.entry({"BAD.TXT", "damaged", 0x6000, 0x5A21, 0x20, 0, true});
    builder.entry({"ODD.TXT", "method seven", 0x6000, 0x5A21, 0x20, 7});
    builder.entry({"BLOCKED/X.TXT", "a file stands where its directory would"});
    builder.entry({"LOCKED.TXT", "newer than the read-only file on disk"});
    builder.entry({"GOOD.TXT", "still extracted"});
    SfxRun sfx(builder.finish());
    write_file(sfx.in_run("BLOCKED"), "in the way");
    write_file(sfx.in_run("LOCKED.TXT"), "old and read-only");
    const struct timeval long_ago[2] = {{631152000, 0}, {631152000, 0}};  // 1990
    utimes(sfx.in_run("LOCKED.TXT").c_str(), long_ago);
    chmod(sfx.in_run("LOCKED.TXT").c_str(), 0444);

    const RunResult r = sfx.run();
    // Regression: a CRC error used to end with status 0, as if sound.
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_TRUE(contains(r.err, "CRC-error! ")) << r.err;
    // Every entry not written as stored counts.
    EXPECT_TRUE(contains(r.err, "\nErrors found '4'!\n")) << r.err;
    EXPECT_EQ(read_file(sfx.in_run("BAD.TXT")), "damaged") << "a file with a CRC error stays";
    EXPECT_TRUE(contains(r.err, "Unknown method!\n"));
    EXPECT_FALSE(file_exists(sfx.in_run("ODD.TXT")));
    EXPECT_TRUE(contains(r.err, "eXtract: Can't open BLOCKED/X.TXT!  Skipping!\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "eXtract: Can't open LOCKED.TXT!  Skipping!\n")) << r.err;
    EXPECT_EQ(read_file(sfx.in_run("LOCKED.TXT")), "old and read-only");
    EXPECT_EQ(read_file(sfx.in_run("GOOD.TXT")), "still extracted");
}

// Regression: a stored entry whose original size exceeds its packed size
// was read on into the next record, leaving a file that held the next
// header's bytes, and the walk lost its step.
TEST_F(SelfExtractor, StoredEntryWithUnequalSizesIsDamaged) {
    ArchiveBuilder builder;
    builder.entry({"SHORT.TXT", "12345", 0x6000, 0x5A21, 0x20, 0, false, 10});
    builder.entry({"AFTER.TXT", "read in step"});
    SfxRun sfx(builder.finish());
    const RunResult r = sfx.run();
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_TRUE(contains(r.err, "CRC-error! ")) << r.err;
    EXPECT_FALSE(file_exists(sfx.in_run("SHORT.TXT")));
    EXPECT_EQ(read_file(sfx.in_run("AFTER.TXT")), "read in step");
}

// Regression: the stub wrote through a link at a target name and followed
// a linked directory out of the current directory.
TEST_F(SelfExtractor, LinksNeverLeadOutsideTheCurrentDirectory) {
    ArchiveBuilder builder;
    builder.entry({"EVIL.TXT", "evil", 0x6000, 0x7821});  // 2040: newer than the link
    builder.entry({"SUB/NEW.TXT", "new"});
    builder.entry({"LAST.TXT", "last"});
    SfxRun sfx(builder.finish());
    const std::string outside = sfx.dir / "outside";
    mkdir(outside.c_str(), 0755);
    mkdir((outside + "/dir").c_str(), 0755);
    write_file(outside + "/victim.txt", "victim");
    symlink("../outside/victim.txt", sfx.in_run("EVIL.TXT").c_str());
    symlink("../outside/dir", sfx.in_run("SUB").c_str());
    const RunResult r = sfx.run();
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_TRUE(contains(r.err, "eXtract: Can't open SUB/NEW.TXT!  Skipping!\n")) << r.err;
    EXPECT_EQ(read_file(outside + "/victim.txt"), "victim");
    EXPECT_FALSE(file_exists(outside + "/dir/NEW.TXT"));
    struct stat st;
    ASSERT_EQ(lstat(sfx.in_run("EVIL.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(sfx.in_run("EVIL.TXT")), "evil");
    EXPECT_EQ(read_file(sfx.in_run("LAST.TXT")), "last");
}

TEST_F(SelfExtractor, EndsWhenAFileCannotBeWrittenInFull) {
    ArchiveBuilder builder;
    builder.entry({"BIG.BIN", pattern_data(100000)});
    SfxRun sfx(builder.finish());
    RunOptions options;
    options.cwd = sfx.run_dir;
    options.file_size_limit = 50000;
    const RunResult r = run_program(sfx.exe, {}, options);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "\nCan't write 'BIG.BIN'!\n")) << r.err;
}

TEST_F(SelfExtractor, EndsAtADamagedHeader) {
    ArchiveBuilder builder;
    builder.entry({"FIRST.TXT", "first"});
    std::string archive = builder.finish();
    // Flip a byte of the header body: its checksum no longer matches.
    archive[8 + 2 + 9] ^= 0x40;
    SfxRun sfx(archive);
    const RunResult r = sfx.run();
    EXPECT_EQ(r.status, 19);
    EXPECT_TRUE(contains(r.err, "\nHeader sum error!\n")) << r.err;
}

}  // namespace

// Asked for help, the self-extractor says what it does and extracts
// nothing (alone it would otherwise end with error 25).
TEST(StubProgram, AnswersHelpWithAShortUsage) {
    for (const char* asked : {"--help", "-h", "-?", "/?"}) {
        const RunResult r = run_program(VAK_STUB_BINARY, {asked});
        EXPECT_EQ(r.status, 0) << asked << r.err;
        EXPECT_TRUE(contains(r.out, "extract the archive it holds")) << asked << r.out;
        EXPECT_TRUE(contains(r.out, "current directory")) << r.out;
        // The statuses as the runs above end.
        EXPECT_TRUE(contains(r.out, "Exit status: 0 when every entry was written")) << r.out;
        EXPECT_TRUE(contains(r.out, "\n28 when an entry failed its CRC check")) << r.out;
        EXPECT_EQ(r.err, "") << asked;
    }
    EXPECT_EQ(run_program(VAK_STUB_BINARY, {"--other"}).status, 25) << "other arguments change nothing";
}
