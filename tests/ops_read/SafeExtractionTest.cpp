// Proves through the real program that extraction cannot be turned
// against the user: a damaged or cut-off entry over an existing file
// leaves that file as it was (the damaged copy beside it, no temporary
// file left); links at a target name are replaced and links at a parent
// refused, for x and e, so nothing outside the destination changes; a
// pipe at a target name is replaced without hanging; and a target that
// cannot be created is reported and counted while the walk goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <set>

#include "tests/ops_read/OpsReadSupport.h"

namespace {

constexpr std::uint16_t JAN_2025 = 0x5A21;
constexpr std::uint16_t NOON = 0x6000;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string link_target(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

bool is_regular(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class SafeExtraction : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(dst_.c_str(), 0755);
        mkdir(outside_.c_str(), 0755);
    }
    RunResult vak(const std::vector<std::string>& args) {
        RunOptions options;
        options.cwd = dir_.path();
        options.env = {"LC_ALL=C"};
        options.timeout_seconds = 30;
        return run_vak(args, options);
    }
    void make_archive(const std::string& records) { write_file(dir_ / "ARC.VAK", archive_of(records)); }
    static std::string entry(const std::string& name, const std::string& data) {
        return entry_bytes(stored_header(name, data, JAN_2025, NOON), data);
    }
    ScratchDir dir_;
    std::string dst_ = dir_ / "DST";
    std::string outside_ = dir_ / "outside";
};

}  // namespace

// Regression: a damaged entry over an existing file used to leave only
// the damaged copy, and a cut-off one none at all.
TEST_F(SafeExtraction, DamagedEntryNeverDestroysTheFileItWouldReplace) {
    write_file(dst_ + "/REPORT.DOC", "the only copy");
    FileHeader bad = stored_header("REPORT.DOC", "damaged", JAN_2025, NOON);
    bad.crc ^= 1;
    make_archive(entry_bytes(bad, "damaged"));
    RunResult r = vak({"x", "-o1", "ARC", "DST/"});
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND) << r.err;
    EXPECT_EQ(read_file(dst_ + "/REPORT.DOC"), "the only copy");
    EXPECT_EQ(read_file(dst_ + "/REPORT.DOC.BAD"), "damaged");
    EXPECT_NE(r.err.find("damaged copy written to DST/REPORT.DOC.BAD"), std::string::npos) << r.err;

    // Cut short inside the entry's data: a fatal read error.
    remove((dst_ + "/REPORT.DOC.BAD").c_str());
    const std::string data(70000, 'n');
    const std::string whole = archive_of(entry("REPORT.DOC", data));
    write_file(dir_ / "ARC.VAK", whole.substr(0, whole.size() - 30000));
    r = vak({"x", "-o1", "ARC", "DST/"});
    EXPECT_EQ(r.status, ERR_CANT_READ_ARCHIVE) << r.err;
    EXPECT_EQ(read_file(dst_ + "/REPORT.DOC"), "the only copy");
    EXPECT_EQ(names_in(dst_), (std::set<std::string>{".", "..", "REPORT.DOC"})) << "no temporary file left";
}

// Regression: x and e used to write through a link at the target (the
// victim overwritten, chmodded and touched), create the file a dangling
// link named, and follow a linked directory out of the destination.
TEST_F(SafeExtraction, LinksNeverLeadOutsideTheDestination) {
    for (const char* command : {"x", "e"}) {
        SCOPED_TRACE(command);
        const std::string victim = outside_ + "/victim.txt";
        write_file(victim, "victim");
        chmod(victim.c_str(), 0600);
        symlink("../outside/victim.txt", (dst_ + "/EVIL.TXT").c_str());
        symlink("../outside/new.txt", (dst_ + "/DANGLE.TXT").c_str());
        mkdir((outside_ + "/dir").c_str(), 0755);
        symlink("../outside/dir", (dst_ + "/SUB").c_str());
        make_archive(entry("EVIL.TXT", "evil") + entry("DANGLE.TXT", "dangle") +
                     entry("SUB/NEW.TXT", "new") + entry("LAST.TXT", "last"));
        const RunResult r = vak({command, "-o1", "ARC", "DST/"});

        EXPECT_EQ(read_file(victim), "victim");
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(names_in(outside_), (std::set<std::string>{".", "..", "victim.txt", "dir"}));
        EXPECT_EQ(names_in(outside_ + "/dir"), (std::set<std::string>{".", ".."}));
        EXPECT_TRUE(is_regular(dst_ + "/EVIL.TXT"));
        EXPECT_EQ(read_file(dst_ + "/EVIL.TXT"), "evil");
        EXPECT_EQ(read_file(dst_ + "/DANGLE.TXT"), "dangle");
        EXPECT_EQ(read_file(dst_ + "/LAST.TXT"), "last");
        if (std::string(command) == "x") {
            EXPECT_EQ(r.status, ERR_ERRORS_FOUND) << r.err;
            EXPECT_NE(r.err.find("Can't create DST/SUB/NEW.TXT: a symbolic link stands in its path"),
                      std::string::npos) << r.err;
            EXPECT_EQ(link_target(dst_ + "/SUB"), "../outside/dir");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;  // e takes the final name: DST/NEW.TXT
            EXPECT_EQ(read_file(dst_ + "/NEW.TXT"), "new");
        }
        for (const std::string& name : names_in(dst_))
            if (name != "." && name != "..") std::system(("rm -rf '" + dst_ + "/" + name + "'").c_str());
        std::system(("rm -rf '" + outside_ + "/dir'").c_str());
    }
}

// Regression: a small entry went into a pipe at its name and was lost
// with "CRC ok"; a large one blocked for ever.
TEST_F(SafeExtraction, PipeAtTheTargetIsReplacedWithoutHanging) {
    ASSERT_EQ(mkfifo((dst_ + "/PIPE.TXT").c_str(), 0644), 0);
    const std::string big(300000, 'p');
    make_archive(entry("PIPE.TXT", big));
    RunResult r = vak({"x", "-o1", "ARC", "DST/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_regular(dst_ + "/PIPE.TXT"));
    EXPECT_EQ(read_file(dst_ + "/PIPE.TXT"), big);

    // Overwrite-if-newer: a pipe newer than the entry is left, and the
    // entry counts as not written.
    remove((dst_ + "/PIPE.TXT").c_str());
    ASSERT_EQ(mkfifo((dst_ + "/PIPE.TXT").c_str(), 0644), 0);
    r = vak({"x", "-o0", "ARC", "DST/"});
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND) << r.err;
    struct stat st;
    ASSERT_EQ(lstat((dst_ + "/PIPE.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Regression: the first target that could not be created ended the run
// with error 13, and the entries after it were never extracted.
TEST_F(SafeExtraction, UncreatableTargetsAreCountedAndTheWalkGoesOn) {
    struct Case {
        const char* stored;
        const char* reason;
    };
    const Case cases[] = {
        {"TAKEN", "a directory stands at its name"},
        {"PLAIN/A.TXT", "a file stands where a directory is needed"},
        {"LOCKED.TXT", "the file there is read-only"},
    };
    mkdir((dst_ + "/TAKEN").c_str(), 0755);
    write_file(dst_ + "/PLAIN", "plain");
    write_file(dst_ + "/LOCKED.TXT", "locked");
    chmod((dst_ + "/LOCKED.TXT").c_str(), 0444);
    std::string records;
    for (const Case& c : cases) records += entry(c.stored, "data");
    make_archive(records + entry("GOOD.TXT", "good"));
    const RunResult r = vak({"x", "-o1", "ARC", "DST/"});
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND) << r.err;
    EXPECT_NE(r.err.find("Errors found (3)"), std::string::npos) << r.err;
    for (const Case& c : cases)
        EXPECT_NE(r.err.find(std::string("Can't create DST/") + c.stored + ": " + c.reason), std::string::npos)
            << c.stored << "\n" << r.err;
    EXPECT_EQ(read_file(dst_ + "/GOOD.TXT"), "good");
    EXPECT_EQ(read_file(dst_ + "/PLAIN"), "plain");
    EXPECT_EQ(read_file(dst_ + "/LOCKED.TXT"), "locked");
}

// An archive cut between two entries: t says so and fails.
TEST_F(SafeExtraction, ArchiveCutBetweenEntriesFailsTheTest) {
    write_file(dir_ / "ARC.VAK", archive_header_bytes() + entry("ONE.TXT", "one"));
    const RunResult r = vak({"t", "ARC"});
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND) << r.err;
    EXPECT_NE(r.err.find("ARC.VAK may be truncated"), std::string::npos) << r.err;
}
