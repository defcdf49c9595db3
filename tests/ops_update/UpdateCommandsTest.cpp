// Proves the commands that rewrite an archive (a, u, d, m and their forms)
// end to end with the real program: what ends up in the archive, what is
// left untouched when nothing is to be done, an archive named in another
// case than it is stored in, the refusals, blocks that are
// carried over unchanged, moving and archive attributes, and that a break,
// a write failure or concurrent updaters never damage or lose an archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

// The 8 header bytes that read_records skips leave 9 for the trailer and the end byte;
// DeletingEveryEntryLeavesTheEmptyArchive checks both the total and those last 9 bytes.
constexpr std::size_t EMPTY_ARCHIVE_SIZE = 17;  // header, trailer, end byte

// One struct serves both kinds of record. A type below 19 is a block, which has data but an empty
// name; from 19 up it is an entry, whose name length is type - 18, so a one-letter name gives 19.
struct Record {
    int type = 0;        // block type, or the header size of an entry
    std::string name;    // entries
    std::string data;    // blocks: their data; entries: the stored bytes
};

// The records of an archive file, read independently of the program.
std::vector<Record> read_records(const std::string& path) {
    const std::string a = read_file(path);
    std::vector<Record> out;
    // The walk starts behind the fixed 8-byte archive header and stops at a zero byte where a
    // record would begin, or at the end of the file if there is none.
    std::size_t at = 8;
    while (at < a.size() && a[at] != 0) {
        Record r;
        r.type = static_cast<std::uint8_t>(a[at]);
        if (r.type < 19) {
            // A block is its type byte, a 16-bit length and the data. With type 2 and the 17 bytes
            // "payload of type 2" the record takes 3 + 17 = 20 bytes.
            const std::size_t len = le16_at(a, at + 1);
            r.data = a.substr(at + 3, len);
            at += 3 + len;
        } else {
            // An entry's first byte is its header size, counted without that byte and the checksum
            // byte behind it, hence the 2 added to r.type. For A.TXT stored with 5 bytes of data
            // the type is 18 + 5 = 23, the name fills offsets 20 to 24, the data starts at 25 and
            // the next record at 30.
            const std::uint32_t packed = le32_at(a, at + 3);
            r.name = a.substr(at + 20, r.type - 18);
            r.data = a.substr(at + 2 + r.type, packed);
            at += 2 + r.type + packed;
        }
        if (r.type != 3) out.push_back(r);  // every write ends with a new trailer
    }
    return out;
}

// Names come back in archive order with repeats kept, so comparing the result with a list proves
// the order of the entries and that no file was stored twice.
std::vector<std::string> entry_names(const std::string& path) {
    std::vector<std::string> names;
    for (const Record& r : read_records(path))
        if (r.type >= 19) names.push_back(r.name);
    return names;
}

// prefix followed by the decimal number.
std::string numbered(const char* prefix, int n, const char* suffix = "") {
    // snprintf cuts the text at 63 characters; the names and payloads made here are far shorter.
    // numbered("F", 3, ".TXT") gives "F3.TXT".
    char text[64];
    std::snprintf(text, sizeof text, "%s%d%s", prefix, n, suffix);
    return text;
}

// A stored entry record with the given name and data.
std::string entry_record(const std::string& name, const std::string& data) {
    // The result is a bare record, without archive header or trailer: callers join such records,
    // damage them if they like, and pass them through archive_of to get a whole file.
    return entry_bytes(stored_header(name, data), data);
}

// Googletest builds a new fixture object for each test, so each test has its own ScratchDir and
// cannot see another's files. The program is started with that directory as its current one, which
// is why arguments are bare names while the checks in the test process go through path().
class UpdateCommands : public ::testing::Test {
protected:
    RunResult vak(std::vector<std::string> args) {
        RunOptions options;
        options.cwd = dir_.path();
        return run_vak(args, options);
    }
    std::string path(const std::string& name) const { return dir_ / name; }
    // The last part of the scratch path, needed to leave the directory and come back in, as in
    // "../<dir>/arc.vak".
    std::string dir_name() const { return dir_.path().substr(dir_.path().rfind('/') + 1); }
    void make(const std::string& name, const std::string& text) { write_file(dir_ / name, text); }
    // Looks in the scratch directory alone; a temporary archive put elsewhere with -w has to be
    // checked for separately, as the work directory test does with rmdir.
    std::vector<std::string> left_over_run_files() const { return run_files_in(dir_.path()); }
    ScratchDir dir_;
};

// Sets access and modification time alike, to whole seconds. A failed ASSERT here leaves this
// helper but not the calling test, which runs on with the failure recorded.
void set_mtime(const std::string& path, time_t when) {
    struct utimbuf t{when, when};
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

}  // namespace

TEST_F(UpdateCommands, AddStoresEachFileOnceAndNeverTheArchiveItself) {
    make("A.TXT", "alpha");
    make("B.TXT", "beta");
    ASSERT_EQ(vak({"a", "ARC", "A.TXT"}).status, 0);
    // A second pattern finding the same file, and the archive in the searched directory.
    const RunResult r = vak({"a", "ARC", "*.*", "A.TXT", "B.*", "./ARC.VAK", "../" + dir_name() + "/arc.vak"});
    // The archive lies in the searched directory and is also named twice outright, once in lower
    // case through the parent directory. A successful run with just two entries shows that these
    // arguments were passed over without counting as errors.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // Equal positions mean that the first "Processing" in the output, if there is one, is the one
    // that names ARC.VAK.
    EXPECT_EQ(r.out.find("Processing ARC.VAK.\n"), r.out.find("Processing"));
    EXPECT_TRUE(left_over_run_files().empty());
}

// A run asks about its archive's name many times (its kind, the lock, the
// temporary archive beside it, the rename over it): every one of them must
// find the archive stored in another case, with one thread or several,
// and a new archive takes its name as typed.
TEST_F(UpdateCommands, ArchiveNamedInAnotherCaseIsTheFileUpdated) {
    make("A.TXT", "alpha");
    make("B.TXT", "beta");
    make("C.TXT", "gamma");
    ASSERT_EQ(vak({"a", "New.Vak", "A.TXT"}).status, 0);
    struct Case { std::vector<std::string> args; std::vector<std::string> entries; };
    // The rows run in order on one archive, and each expects what the row before left behind.
    // B.TXT, deleted by the third row, is appended by the fourth and so comes after C.TXT. Adding
    // or moving a row changes what the later ones must expect.
    const Case cases[] = {
        {{"a", "NEW", "B.TXT"}, {"A.TXT", "B.TXT"}},
        {{"a", "-j4", "new.vak", "C.TXT"}, {"A.TXT", "B.TXT", "C.TXT"}},
        {{"d", "NEW.VAK", "B.TXT"}, {"A.TXT", "C.TXT"}},
        {{"m", "-j4", "nEW", "B.TXT"}, {"A.TXT", "C.TXT", "B.TXT"}},
        {{"t", "-j4", "NEW.vak"}, {"A.TXT", "C.TXT", "B.TXT"}},
    };
    for (const Case& c : cases) {
        // The archive's name is the second argument, or the third when a switch such as -j4 stands
        // before it; the trace then reads "a NEW" or "a new.vak".
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() > 2 && c.args[1][0] == '-' ? 2 : 1]);
        const RunResult r = vak(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(entry_names(path("New.Vak")), c.entries);
        // What is not a .TXT file must be New.Vak and nothing else. This catches a second archive
        // under the typed spelling, a lock or temporary file left behind, and a rename that
        // changed the case of the stored name.
        std::vector<std::string> archives;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().extension() != ".TXT") archives.push_back(e.path().filename().string());
        EXPECT_EQ(archives, std::vector<std::string>{"New.Vak"});
    }
    EXPECT_FALSE(file_exists(path("B.TXT"))) << "m moved it";
}

TEST_F(UpdateCommands, NothingToDoLeavesTheArchiveByteForByte) {
    make("A.TXT", "alpha");
    ASSERT_EQ(vak({"a", "ARC", "A.TXT"}).status, 0);
    // One snapshot serves the three cases, so none of them may alter the archive, not even by
    // rewriting it with the same entries in another form.
    const std::string before = read_file(path("ARC.VAK"));
    struct Case { std::vector<std::string> args; int status; };
    const Case cases[] = {
        {{"a", "ARC", "MISSING.TXT"}, 28},  // every file missing: an error
        {{"u", "ARC", "A.TXT"}, 128},       // not newer than its entry
        {{"d", "ARC", "NONE.TXT"}, 128},    // nothing selected
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_EQ(read_file(path("ARC.VAK")), before) << c.args[0];
    }
    EXPECT_EQ(vak({"a", "NEW", "MISSING.TXT"}).status, 28);
    EXPECT_FALSE(file_exists(path("NEW.VAK"))) << "no archive is created for nothing";
    EXPECT_TRUE(left_over_run_files().empty());
}

TEST_F(UpdateCommands, UpdateTakesOnlyNewerFilesAndCreatesAMissingArchive) {
    make("OLD.TXT", "old");
    make("NEW.TXT", "new");
    // Fixed times, rather than the moment of writing, make the outcome independent of the clock:
    // at first both files are equally old, and later NEW.TXT alone among the stored files is moved
    // forward.
    set_mtime(path("OLD.TXT"), 1000000000);
    set_mtime(path("NEW.TXT"), 1000000000);
    ASSERT_EQ(vak({"u", "ARC", "*.TXT"}).status, 0) << "u creates a missing archive";
    make("NEW.TXT", "newer contents");
    set_mtime(path("NEW.TXT"), 1100000000);
    make("ADDED.TXT", "brand new");
    const RunResult r = vak({"u", "ARC", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The positions tell replacing from appending: NEW.TXT keeps the first place it got from the
    // search, OLD.TXT is carried over, and ADDED.TXT goes to the end although it sorts first. The
    // data can be compared directly because contents this short are stored unpacked.
    const std::vector<Record> records = read_records(path("ARC.VAK"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "NEW.TXT");
    EXPECT_EQ(records[0].data, "newer contents") << "replaced in its place";
    EXPECT_EQ(records[1].name, "OLD.TXT");
    EXPECT_EQ(records[1].data, "old");
    EXPECT_EQ(records[2].name, "ADDED.TXT");
}

TEST_F(UpdateCommands, ReplacingWithAnUnreadableFileKeepsTheOldEntry) {
    make("A.TXT", "first");
    make("B.TXT", "second");
    ASSERT_EQ(vak({"a", "ARC", "A.TXT", "B.TXT"}).status, 0);
    const std::string before = read_file(path("ARC.VAK"));
    ASSERT_EQ(unlink(path("A.TXT").c_str()), 0);
    // A link to a missing target fails to open even for root, whom permission bits would not stop,
    // so the test works under any account.
    ASSERT_EQ(symlink("NOWHERE", path("A.TXT").c_str()), 0);  // cannot be opened
    const RunResult r = vak({"a", "ARC", "A.TXT"});
    EXPECT_EQ(r.status, 28) << "nothing was added, and that is an error";
    EXPECT_NE(r.err.find("ADD: Can't open A.TXT!"), std::string::npos) << r.err;
    // The entry due to be replaced must survive when its new contents cannot be had, and since
    // nothing else was added the file must be identical to the snapshot.
    EXPECT_EQ(read_file(path("ARC.VAK")), before);
}

TEST_F(UpdateCommands, PacksUnlessTheExtensionOrTheDataSaySo) {
    const std::string text(20000, 'T');
    std::string noise(20000, 0);
    std::uint32_t x = 12345;
    // A linear congruential generator gives the same noise in every run. Unsigned arithmetic wraps
    // at 32 bits, and the shift with the cast keeps bits 23 to 30, because the low bits of such a
    // generator repeat after short periods and could be packed.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 23);
    // X.ZIP, X.Z and X hold the same 20000 equal bytes, so a difference in how they are stored can
    // come from the extension alone. NOISE.BIN shows the other reason, data that does not shrink.
    make("X.ZIP", text);
    make("X.Z", text);
    make("X", text);
    make("NOISE.BIN", noise);
    make("EMPTY.TXT", "");
    const RunResult r = vak({"a", "ARC", "X.ZIP", "X.Z", "X", "NOISE.BIN", "EMPTY.TXT"});
    ASSERT_EQ(r.status, 0);
    for (const char* line : {"Stored X.ZIP\n", "% vakmured from X.Z\n", "Stored NOISE.BIN\n", "Stored EMPTY.TXT\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in " << r.err;
    const RunResult terse = vak({"a", "-m0", "-z1", "ARC0", "X.Z"});
    ASSERT_EQ(terse.status, 0);
    EXPECT_EQ(terse.err.find("Stored"), std::string::npos) << "no result line with z1";
    const std::string a = read_file(path("ARC.VAK"));
    struct Case { std::string name; bool packed; };
    const Case cases[] = {{"X.ZIP", false}, {"X.Z", true}, {"X", true}, {"NOISE.BIN", false}, {"EMPTY.TXT", false}};
    // This walk repeats the steps of read_records because it needs the method and the original
    // size, which Record does not keep. It relies on the archive holding nothing but these five
    // entries in the order of the command line.
    std::size_t at = 8;
    for (const Case& c : cases) {
        const int size = static_cast<std::uint8_t>(a[at]);
        ASSERT_EQ(a.substr(at + 20, size - 18), c.name);
        // The low four bits of the byte at offset 2 are the method, 0 meaning stored. The packed
        // size stands at offset 3 and the original size at 7. EMPTY.TXT meets the size check as
        // well, since 0 < 0 is false like its packed flag.
        const int method = a[at + 2] & 0x0F;
        const std::uint32_t packed = le32_at(a, at + 3), original = le32_at(a, at + 7);
        EXPECT_EQ(method != 0, c.packed) << c.name;
        EXPECT_EQ(packed < original, c.packed) << c.name;
        EXPECT_EQ(original, c.name == "EMPTY.TXT" ? 0u : 20000u) << c.name;
        at += 2 + size + packed;
    }
    // Offset 10 is the 8-byte archive header plus 2, the method byte of the first entry. at()
    // throws if the file is too short, where [] would read past the end.
    EXPECT_EQ(read_file(path("ARC0.VAK")).at(10), 0) << "-m0 stores";
    EXPECT_EQ(vak({"t", "ARC"}).status, 0) << "every entry tests sound";
}

TEST_F(UpdateCommands, DeletingEveryEntryLeavesTheEmptyArchive) {
    make("A.TXT", "a");
    make("B.TXT", "b");
    ASSERT_EQ(vak({"a", "ARC", "*.TXT"}).status, 0);
    ASSERT_EQ(vak({"d", "ARC", "A.TXT"}).status, 0);
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"B.TXT"}));
    ASSERT_EQ(vak({"d", "ARC", "*.*"}).status, 0);
    const std::string empty = read_file(path("ARC.VAK"));
    EXPECT_EQ(empty.size(), EMPTY_ARCHIVE_SIZE);
    // The comparison starts behind the 8 header bytes, so it pins down the trailer and end byte
    // but not what the header holds.
    EXPECT_EQ(empty.substr(8), trailer_bytes());
    EXPECT_EQ(vak({"d", "MISSING", "*.*"}).status, 7);
}

TEST_F(UpdateCommands, UninterpretedBlocksTravelUnchanged) {
    std::string blocks;
    // Each payload names its own type, so a block whose data ended up under another type would
    // show as well as one that was lost.
    for (int type : {2, 8, 12, 18}) blocks += block_bytes(static_cast<std::uint8_t>(type), numbered("payload of type ", type));
    blocks += block_bytes(4, "envelope, dropped by a rewrite");
    write_file(path("ARC.VAK"), archive_of(blocks));
    make("A.TXT", "a");
    // The two commands build on each other: a rewrites the archive and adds A.TXT, then d rewrites
    // it again and takes A.TXT out. The blocks thus pass through both commands, and the type 4
    // block must be gone after the first.
    for (const char* command : {"a", "d"}) {
        const RunResult r = vak({command, "ARC", "A.TXT"});
        ASSERT_EQ(r.status, 0) << command << r.err;
        std::vector<int> types;
        for (const Record& rec : read_records(path("ARC.VAK"))) {
            if (rec.type < 19) {
                types.push_back(rec.type);
                EXPECT_EQ(rec.data, numbered("payload of type ", rec.type));
            }
        }
        EXPECT_EQ(types, (std::vector<int>{2, 8, 12, 18}));
    }
    EXPECT_TRUE(entry_names(path("ARC.VAK")).empty());
}

TEST_F(UpdateCommands, SecuredArchivesAndSelfExtractorsAreRefused) {
    write_file(path("SEC.VAK"), archive_of("", 3 | 4));
    make("A.TXT", "a");
    // The refusal has to come before anything is written, so the status is checked together with
    // the bytes of the file.
    const std::string secured = read_file(path("SEC.VAK"));
    EXPECT_EQ(vak({"a", "SEC", "A.TXT"}).status, 32);
    EXPECT_EQ(vak({"d", "SEC", "A.TXT"}).status, 32);
    EXPECT_EQ(read_file(path("SEC.VAK")), secured);
    // 100 bytes of other data before the archive stand in for the program part of a
    // self-extractor.
    write_file(path("SFX.EXE"), std::string(100, 'x') + archive_of(""));
    for (const char* command : {"a", "u", "d"}) EXPECT_EQ(vak({command, "SFX.EXE", "A.TXT"}).status, 26) << command;
    // Nor is a new archive made under such a name: it could not be read back.
    EXPECT_EQ(vak({"a", "NEW.EXE", "A.TXT"}).status, 26);
    EXPECT_FALSE(file_exists(path("NEW.EXE")));
    EXPECT_TRUE(left_over_run_files().empty());
}

TEST_F(UpdateCommands, UpdateTakesAFileOfTheSameTimeWhenItsSizeChanged) {
    // The second edit lands in the same two-second DOS stamp (and, with -k,
    // on the very nanosecond): only the size tells it. An edit that keeps
    // the size too goes unseen, as before.
    struct Case {
        const char* keep;  // "-k", or a switch that changes nothing here
        const char* edit;
        int status;
    };
    const Case cases[] = {
        {"-j1", "a longer text", 0},
        {"-j1", "b", 128},
        {"-k", "a longer text", 0},
        {"-k", "b", 128},
    };
    // Times in DOS form count two-second steps, and 1000000000 is even, so it shares its stamp
    // with 1000000001. Without -k the edited file is one second younger; with -k it gets the
    // identical time down to the nanosecond. In both forms "b" has the size of "a" and is passed
    // over with 128, while the 13 bytes of "a longer text" are taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep) + " " + c.edit);
        // Without this the entry from the previous case would still be there, and the checks below
        // would not start from the known data "a".
        std::remove(path("ARC.VAK").c_str());
        const timespec first[2] = {{1000000000, 500}, {1000000000, 500}};
        const timespec second[2] = {{1000000001, 500}, {1000000001, 500}};
        make("F.TXT", "a");
        ASSERT_EQ(utimensat(AT_FDCWD, path("F.TXT").c_str(), first, 0), 0);
        ASSERT_EQ(vak({"a", c.keep, "ARC", "F.TXT"}).status, 0);
        make("F.TXT", c.edit);
        const bool keep = std::string(c.keep) == "-k";
        ASSERT_EQ(utimensat(AT_FDCWD, path("F.TXT").c_str(), keep ? first : second, 0), 0);
        const RunResult r = vak({"u", c.keep, "ARC", "F.TXT"});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> names = entry_names(path("ARC.VAK"));
        ASSERT_EQ(names, (std::vector<std::string>{"F.TXT"}));
        std::string stored;
        for (const Record& rec : read_records(path("ARC.VAK")))
            if (rec.type >= 19) stored = rec.data;
        // After status 128 the entry must still hold "a": an edit that goes unseen may not reach
        // the archive in part either.
        EXPECT_EQ(stored, c.status == 0 ? std::string(c.edit) : std::string("a"));
    }
}

TEST_F(UpdateCommands, MoveRemovesTheAddedFilesOnly) {
    make("A.TXT", "a");
    make("B.TXT", "b");
    make("KEEP.DOC", "k");
    const RunResult r = vak({"m", "ARC", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(path("A.TXT")));
    EXPECT_FALSE(file_exists(path("B.TXT")));
    EXPECT_TRUE(file_exists(path("KEEP.DOC")));
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(UpdateCommands, MoveReportsAFileThatCannotBeRemoved) {
    // Files of /proc can be read but never deleted, whatever the privileges.
    make("A.TXT", "a");
    RunOptions options;
    options.cwd = dir_.path();
    options.use_pty = true;
    // The notice about the file that stays is looked for in r.console, so the run gets a terminal.
    // One file that cannot be removed does not stop the others: A.TXT still goes, and both are in
    // the archive.
    const RunResult r = run_vak({"am", "-m0", "ARC", "A.TXT", "/proc/version"}, options);
    EXPECT_EQ(r.status, 129) << r.err;
    EXPECT_NE(r.console.find("/PROC/VERSION not removed!"), std::string::npos) << r.console;
    EXPECT_NE(r.err.find("Removing leading / from stored names\n"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(path("A.TXT")));
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"A.TXT", "PROC/VERSION"}));
}

TEST_F(UpdateCommands, MoveKeepsAFileWrittenToAfterItWasStored) {
    // The run's own console goes to the end of A.LOG: every line after A.LOG
    // was opened (its result line, "Removing archived files...") is data
    // the archive does not hold, written before the removal comes, with no
    // timing involved. B.LOG is left alone and goes.
    struct Case {
        std::vector<std::string> args;
        bool archived_before;  // A.LOG is an entry already: the replacing path
    };
    const Case cases[] = {
        {{"m", "-j1", "ARC", "A.LOG", "B.LOG"}, false},
        {{"m", "-j4", "ARC", "A.LOG", "B.LOG"}, false},
        {{"m", "-k", "-j1", "ARC", "A.LOG", "B.LOG"}, false},
        {{"am", "-k", "ARC", "A.LOG", "B.LOG"}, false},
        {{"am", "-j1", "ARC", "A.LOG", "B.LOG"}, true},
        {{"am", "-j4", "ARC", "A.LOG", "B.LOG"}, true},
        {{"am", "-k", "ARC", "A.LOG", "B.LOG"}, true},
        {{"m", "-z6", "ARC", "@NAMES.LST"}, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        std::remove(path("ARC.VAK").c_str());
        // With A.LOG already stored, the run replaces an entry instead of appending one; the file
        // must be kept on that path too.
        if (c.archived_before) {
            make("A.LOG", "old\n");
            ASSERT_EQ(vak({"a", "ARC", "A.LOG"}).status, 0);
        }
        make("A.LOG", "line 1\n");
        make("B.LOG", "b\n");
        make("NAMES.LST", "A.LOG\nB.LOG\n");
        std::string command = "exec '" VAK_BINARY "'" + line + " 2>>A.LOG";
        RunOptions options;
        options.cwd = dir_.path();
        const RunResult r = run_program("/bin/sh", {"-c", command}, options);
        EXPECT_EQ(r.status, 129);
        ASSERT_TRUE(file_exists(path("A.LOG")));
        const std::string log = read_file(path("A.LOG"));
        // rfind with position 0 can match at the start only, which makes this a test that the log
        // still begins with its first line.
        EXPECT_EQ(log.rfind("line 1\n", 0), 0u) << log;
        EXPECT_NE(log.find("A.LOG changed while it was stored; not removed"), std::string::npos) << log;
        EXPECT_FALSE(file_exists(path("B.LOG")));
        // Keeping the file on disk does not keep it out of the archive: A.LOG is stored and merely
        // not deleted.
        EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"A.LOG", "B.LOG"}));
    }
}

TEST_F(UpdateCommands, ArchiveAttributesAreRaisedOrSunkForAddedFilesOnly) {
    make("A.TXT", "a");
    make("OLD.TXT", "o");
    ASSERT_EQ(vak({"a", "ARC", "OLD.TXT"}).status, 0);
    const std::string old_path = path("OLD.TXT");
    // This call does two jobs: it finds out whether the file system holds attributes, and it
    // clears the archive bit of OLD.TXT. The last check on OLD.TXT and the selection by -a1= both
    // start from that cleared bit.
    if (!dos::set_attributes(old_path.c_str(), 0)) GTEST_SKIP() << "file system keeps no DOS attributes";
    std::uint8_t attributes = 0;
    ASSERT_EQ(vak({"a", "-a?0", "ARC", "A.TXT"}).status, 0);
    ASSERT_TRUE(dos::get_attributes(path("A.TXT").c_str(), attributes));
    EXPECT_EQ(attributes & dos::ATTR_ARCHIVE, 0);
    ASSERT_EQ(vak({"a", "-a?1", "ARC", "A.TXT"}).status, 0);
    ASSERT_TRUE(dos::get_attributes(path("A.TXT").c_str(), attributes));
    EXPECT_EQ(attributes & dos::ATTR_ARCHIVE, dos::ATTR_ARCHIVE);
    ASSERT_TRUE(dos::get_attributes(old_path.c_str(), attributes));
    EXPECT_EQ(attributes & dos::ATTR_ARCHIVE, 0) << "not added in these runs";
    // Only files whose archive bit is set are taken by a1?.
    ASSERT_EQ(vak({"a", "-a1=", "ARC2", "*.TXT"}).status, 0);
    EXPECT_EQ(entry_names(path("ARC2.VAK")), (std::vector<std::string>{"A.TXT"}));
}

TEST_F(UpdateCommands, ListFileModeAddsWhatTheSearchFound) {
    make("A.TXT", "a");
    make("B.TXT", "b");
    make("NAMES.LST", "B.TXT\nA.TXT\n");
    ASSERT_EQ(vak({"a", "-z6", "ARC", "@NAMES.LST"}).status, 0);
    // The entries follow the order of the list, B before A, not the alphabet.
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"B.TXT", "A.TXT"}));
    EXPECT_EQ(vak({"a", "-z6", "ARC", "A.TXT"}).status, 34) << "list-file mode makes a new archive";
    // -o1 lets the run go ahead although ARC.VAK exists, and the old contents are not merged:
    // afterwards A.TXT is the sole entry and B.TXT is gone.
    EXPECT_EQ(vak({"a", "-z6", "-o1", "ARC", "A.TXT"}).status, 0);
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"A.TXT"}));
    EXPECT_TRUE(left_over_run_files().empty());
}

TEST_F(UpdateCommands, StoredDirectoriesAreWrittenOnceAndKept) {
    ASSERT_EQ(mkdir(path("SUB").c_str(), 0755), 0);
    make("SUB/X.TXT", "x");
    make("A.TXT", "a");
    ASSERT_EQ(vak({"a", "-S", "ARC", "*.TXT"}).status, 0);
    // The same command runs a second time to show that a directory already recorded is neither
    // written again nor lost in the rewrite.
    ASSERT_EQ(vak({"a", "-S", "ARC", "*.TXT"}).status, 0);
    std::vector<std::string> order;
    // A directory is a block of type 6 whose name starts 6 bytes into the data. Marking it "dir"
    // keeps it apart from entries, so one list shows the order of both kinds.
    for (const Record& r : read_records(path("ARC.VAK")))
        order.push_back(r.type == 6 ? std::string("dir ").append(r.data.substr(6)) : r.name);
    EXPECT_EQ(order, (std::vector<std::string>{"dir SUB", "A.TXT", "SUB/X.TXT"}));
}

TEST_F(UpdateCommands, AWriteFailureLeavesTheOldArchive) {
    make("A.TXT", "a");
    ASSERT_EQ(vak({"a", "ARC", "A.TXT"}).status, 0);
    const std::string before = read_file(path("ARC.VAK"));
    make("BIG.BIN", std::string(300 * 1024, 'b'));
    RunOptions options;
    options.cwd = dir_.path();
    options.file_size_limit = 100 * 1024;  // the new archive cannot grow that far
    // -m0 is needed here: 300 KiB of one repeated letter would pack to far less than the limit of
    // 100 KiB, and no write would fail.
    const RunResult r = run_vak({"a", "-m0", "ARC", "BIG.BIN"}, options);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Can't write (temp arcfile)!"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("ARC.VAK")), before);
    EXPECT_TRUE(left_over_run_files().empty());
}

TEST_F(UpdateCommands, ABreakWhileAddingLeavesTheArchiveAndNoTemporaryFile) {
    make("A.TXT", "a");
    ASSERT_EQ(vak({"a", "ARC", "A.TXT"}).status, 0);
    const std::string before = read_file(path("ARC.VAK"));
    // 128 MiB, stored unpacked with -m0, keeps the run writing long enough for the signal to
    // arrive in the middle of it.
    make("HUGE.BIN", std::string(128u << 20, '\x5A'));
    const pid_t child = fork();
    if (child == 0) {
        // A forked child must leave through _exit, since a normal return or exit would run the
        // test program's own cleanup a second time. 126 marks a failed chdir and 127 a failed
        // start, neither to be mistaken for the expected 24.
        if (chdir(dir_.path().c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(VAK_BINARY, VAK_BINARY, "a", "-m0", "ARC", "HUGE.BIN", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Interrupt once the temporary archive has begun to fill.
    struct stat st{};
    bool interrupted = false;
    // Up to 20000 polls with 200 microseconds between them give at least 4 seconds. Requiring more
    // than 1 MiB in the temporary file makes sure that writing is under way; if the file vanishes
    // between listing and stat, the loop simply tries again.
    for (int i = 0; i < 20000 && !interrupted; ++i) {
        const std::vector<std::string> temp = left_over_run_files();
        if (!temp.empty() && stat(path(temp[0]).c_str(), &st) == 0 && st.st_size > (1 << 20)) {
            kill(child, SIGINT);
            interrupted = true;
        }
        usleep(200);
    }
    int status = 0;
    // The child is waited for before the check on interrupted, so that a failed assertion does not
    // leave it unreaped.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(interrupted) << "the run ended before it could be interrupted";
    // The program has to catch the signal and end with its own status 24. Death by SIGINT itself
    // would fail here, as it would give no chance to remove the temporary file.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 24);
    EXPECT_EQ(read_file(path("ARC.VAK")), before);
    EXPECT_TRUE(left_over_run_files().empty());
}

TEST_F(UpdateCommands, ConcurrentUpdatersLoseNoFile) {
    constexpr int RUNS = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < RUNS; ++i) make(numbered("F", i, ".TXT"), std::string(20000 + i, 'f'));
    // All children are started before the first wait, so that their runs can overlap and compete
    // for the same archive, which does not exist yet.
    for (int i = 0; i < RUNS; ++i) {
        const std::string name = numbered("F", i, ".TXT");
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir_.path().c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(VAK_BINARY, VAK_BINARY, "a", "ARC", name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<std::string> names = entry_names(path("ARC.VAK"));
    // The order in which the runs get at the archive is not fixed, so the names are sorted. The
    // expected list is in sorted order only while RUNS is at most 10: "F10" would sort before
    // "F2".
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < RUNS; ++i) expected.push_back(numbered("F", i, ".TXT"));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(left_over_run_files().empty());
}

TEST_F(UpdateCommands, AWorkDirectoryOnAnotherFileSystemIsCopiedIntoPlace) {
    // A rename cannot cross file systems, so the copying can be seen only if the device numbers of
    // the two directories differ.
    struct stat shm{}, here{};
    if (stat("/dev/shm", &shm) != 0 || stat(dir_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char work[] = "/dev/shm/vak-work-XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    make("A.TXT", "a");
    make("B.TXT", "b");
    const RunResult first = vak({"a", std::string("-w") + work, "ARC", "A.TXT"});
    ASSERT_EQ(first.status, 0) << first.err;
    // On a terminal, where the passing status line can be seen.
    RunOptions on_terminal = in_dir(dir_.path());
    on_terminal.use_pty = true;
    const RunResult r = run_vak({"a", std::string("-w") + work, "ARC", "B.TXT"}, on_terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.console.find("Copying..."), std::string::npos) << r.console;
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_TRUE(left_over_run_files().empty());
    // rmdir succeeds on an empty directory only, so it proves that nothing was left there. It also
    // takes the directory away for the next run, which must then report 10.
    EXPECT_EQ(rmdir(work), 0) << "the temporary archive was removed from the work directory";
    EXPECT_EQ(vak({"a", std::string("-w") + work, "ARC", "B.TXT"}).status, 10) << "a missing work directory";
}

TEST_F(UpdateCommands, FilesTheSizeFieldsCannotHoldAreRefusedAndCounted) {
    make("SMALL.TXT", "small");
    make("HUGE.BIN", "");
    // 0x100000000 is 4294967296, one more than a 32-bit size field can hold. The file has that
    // length but takes up next to no disk space.
    ASSERT_EQ(truncate(path("HUGE.BIN").c_str(), 0x100000000ll), 0);  // sparse: 4 GiB, nothing written
    const RunResult r = vak({"a", "ARC", "HUGE.BIN", "SMALL.TXT"});
    // The refused file makes the status 28 although SMALL.TXT is stored: one bad file neither
    // stops the run nor goes unreported.
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_NE(r.err.find("HUGE.BIN is 4 GiB or larger"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Errors found (1)!"), std::string::npos) << r.err;
    EXPECT_EQ(entry_names(path("ARC.VAK")), (std::vector<std::string>{"SMALL.TXT"}));
}

TEST_F(UpdateCommands, AVolumeLabelThatCannotBeReadEndsTheRun) {
    make("A.TXT", "a");
    const RunResult r = vak({"a", "-$", "ARC", "A.TXT"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find("Can't open (current drive)!"), std::string::npos) << r.err;
    EXPECT_EQ(vak({"a", "-$A:", "ARC", "A.TXT"}).status, 8);
    // A.TXT could have been added, yet no archive may appear: the label is required once asked
    // for, and a run without it leaves nothing behind.
    EXPECT_FALSE(file_exists(path("ARC.VAK")));
    EXPECT_TRUE(left_over_run_files().empty());
}

// Regression: a and u replace the entry stored under the name the file would
// get, so full paths (p2) and bare names (p3) are replaced, not stored twice,
// and a plain name never takes over an entry of another directory.
TEST_F(UpdateCommands, AddingAgainReplacesTheEntryOfTheSameStoredName) {
    ASSERT_EQ(mkdir(path("SRC").c_str(), 0755), 0);
    make("SRC/A.C", "one");
    make("A.C", "top");
    std::string full = dir_.path() + "/SRC/A.C";
    // With -p2 the stored name is the full path in capitals, so the expected name is built the
    // same way; the scratch path itself may contain small letters.
    std::transform(full.begin(), full.end(), full.begin(), ::toupper);
    struct Case { const char* mode; std::string stored; };
    const Case cases[] = {{"-p2", full}, {"-p3", "A.C"}, {"-p0", "SRC/A.C"}};
    for (const Case& c : cases) {
        // Skipping the "-p" of the mode gives each case an archive of its own: P2, P3 and P0. P0
        // is used again below.
        const std::string archive = std::string("P") + (c.mode + 2);
        make("SRC/A.C", "one");
        ASSERT_EQ(vak({"a", c.mode, archive, "SRC/A.C"}).status, 0) << c.mode;
        make("SRC/A.C", "two");
        ASSERT_EQ(vak({"a", c.mode, archive, "SRC/A.C"}).status, 0) << c.mode;
        const std::vector<Record> records = read_records(path(archive + ".VAK"));
        // One record after two runs means that the second add replaced the first; a mismatch
        // between the name looked up and the name stored would leave two.
        ASSERT_EQ(records.size(), 1u) << c.mode;
        EXPECT_EQ(records[0].name, c.stored) << c.mode;
    }
    // SRC/A.C is in P0; adding the top-level A.C stores it beside it.
    ASSERT_EQ(vak({"a", "-m0", "P0", "A.C"}).status, 0);
    const std::vector<Record> records = read_records(path("P0.VAK"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "A.C");
    EXPECT_EQ(records[1].data, "top");
}

TEST_F(UpdateCommands, CommentSourceFollowsTheArchiveWhereverSwitchesStand) {
    make("NOTE.TXT", "a comment\n");
    make("A.TXT", "a");
    ASSERT_EQ(vak({"c", "NEW", "NOTE.TXT"}).status, 0) << "c creates an archive holding the comment";
    std::vector<Record> records = read_records(path("NEW.VAK"));
    // The single record is the comment block, type 7: NOTE.TXT is read for its text and does not
    // become an entry.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, 7);
    ASSERT_EQ(vak({"a", "ARC", "A.TXT"}).status, 0);
    // c parses no switches: a group before the archive is passed over.
    ASSERT_EQ(vak({"c", "-z1", "ARC", "NOTE.TXT"}).status, 0);
    records = read_records(path("ARC.VAK"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, 7) << "the comment comes first";
    EXPECT_EQ(records[1].name, "A.TXT");
}

TEST_F(UpdateCommands, AFileThatFailsWhileBeingReadIsNotStoredShortened) {
    // Reading a process's own memory file at offset 0 fails with an I/O error.
    const std::string old_entry = entry_record("/PROC/SELF/MEM", "old data");
    write_file(path("ARC.VAK"), archive_of(old_entry));
    make("A.TXT", "a");
    // Unlike the dangling link, this file opens and fails only when it is read, by which time its
    // old entry is already being replaced. The run must undo that and still go on to A.TXT.
    const RunResult r = vak({"a", "-m0", "ARC", "/proc/self/mem", "A.TXT"});  // "-": "/" separates
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_NE(r.err.find("ADD: Can't read /PROC/SELF/MEM!"), std::string::npos) << r.err;
    const std::vector<Record> records = read_records(path("ARC.VAK"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "/PROC/SELF/MEM");
    EXPECT_EQ(records[0].data, "old data") << "the old entry is given back";
    EXPECT_EQ(records[1].name, "A.TXT");
}

TEST_F(UpdateCommands, PlainNamesEndTheWalkOnceAllAreServed) {
    std::string damaged = entry_record("C.TXT", "c");
    // The byte behind the header size is the checksum, so changing it alone makes C.TXT unreadable
    // while the two records before it stay sound.
    damaged[1] = static_cast<char>(damaged[1] + 1);  // wrong header sum
    write_file(path("ARC.VAK"), archive_of(entry_record("A.TXT", "a") + entry_record("B.TXT", "b") + damaged));
    // The names are given in the opposite order to the archive, so the walk has to keep track of
    // which are served. After B.TXT none is open and it stops before C.TXT. "*.C" could match any
    // later entry, so that run goes on into the damaged record and ends with 19.
    EXPECT_EQ(vak({"l", "ARC", "B.TXT", "A.TXT"}).status, 0) << "the damaged record is never read";
    EXPECT_EQ(vak({"l", "ARC", "A.TXT"}).status, 0);
    EXPECT_EQ(vak({"l", "ARC", "A.TXT", "*.C"}).status, 19) << "a wildcard reads on";
}

TEST_F(UpdateCommands, DeleteWithTheLabelSwitchDropsTheLabelAndCountsIt) {
    // Nine bytes come before the label text. They are built with a count because a literal
    // converted to std::string would end at its first zero byte.
    const std::string label = block_bytes(5, std::string(9, '\0') + "DISK1");
    write_file(path("ARC.VAK"), archive_of(label + entry_record("A.TXT", "a")));
    const std::string before = read_file(path("ARC.VAK"));
    ASSERT_EQ(vak({"d", "ARC", "NONE"}).status, 128);
    EXPECT_EQ(read_file(path("ARC.VAK")), before);
    // NONE matches no entry, so dropping the label is the one change made, and it must be enough
    // to turn the earlier 128 into 0.
    ASSERT_EQ(vak({"d", "-$", "ARC", "NONE"}).status, 0);
    const std::vector<Record> records = read_records(path("ARC.VAK"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "A.TXT");
}
