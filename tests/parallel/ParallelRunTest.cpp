// Proves that workers change nothing a run shows or writes: for a tree of
// mixed files (empty, tiny, larger than an entry buffer holds in memory,
// incompressible, one with a copy extension) and every method and speed
// level, the archive that -j8 writes is byte for byte the -j1 archive and
// standard output, standard error and the console carry the same lines;
// that t and x with -j8 find the same CRC errors in a damaged archive as
// -j1 and x writes the same files; that t, x and e, which work on runs of
// small entries together on a worker, show every line of the entries
// before a fatal error (in an entry's data, or in a record the main thread
// reads while such a run is gathered) before the error, as -j1 does, and
// leave no temporary file; and that a break during a parallel a or
// x leaves the archive old or new, no temporary file and no partial file.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ops/EntryBuffer.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

// Under a thread checker every run costs ten times as much: the checking
// variant sets VAK_TESTS_UNDER_CHECKER, and these tests then take every
// third setting and every fourth break point, still covering each kind.
bool under_checker() { return std::getenv("VAK_TESTS_UNDER_CHECKER") != nullptr; }
unsigned sample_step() { return under_checker() ? 4 : 1; }

void write_dated(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    struct tm when = {};
    when.tm_year = 120;
    when.tm_mon = 2;
    when.tm_mday = 1;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&when);
    utime(path.c_str(), &times);
}

std::string text_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"entry ", "window ", "match ", "literal ", "block\n", "stream "};
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 6];
        if (rng() % 9 == 0) out += static_cast<char>('0' + rng() % 10);
    }
    out.resize(size);
    return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// The name of the i-th small file of the tree (built by appending: GCC 12
// warns falsely about a string literal put in front of a temporary).
std::string small_name(unsigned i) {
    std::string name = "S";
    name += std::to_string(i);
    name += ".TXT";
    return name;
}

// The mixed tree, in a directory of its own.
void make_tree(const ScratchDir& dir) {
    write_dated(dir / "EMPTY.TXT", "");
    write_dated(dir / "TINY.TXT", "x");
    write_dated(dir / "BIG.TXT", text_bytes(ENTRY_BUFFER_MEMORY + ENTRY_BUFFER_MEMORY / 2, 1));
    write_dated(dir / "NOISE.BIN", random_bytes(150000, 2));
    write_dated(dir / "KEEP.ZIP", text_bytes(20000, 3));
    for (unsigned i = 0; i < 12; ++i) write_dated(dir / small_name(i), text_bytes(3000 + 977 * i, 10 + i));
}

const std::vector<std::string> TREE_NAMES = {"EMPTY.TXT", "TINY.TXT", "BIG.TXT", "NOISE.BIN", "KEEP.ZIP", "S*.TXT"};

// One run per worker count, each in a fresh copy of the tree.
struct Pair {
    RunResult one, many;
    std::string archive_one, archive_many;
};

Pair add_both(const std::vector<std::string>& switches, bool on_terminal = false) {
    Pair p;
    for (const char* workers : {"-j1", "-j8"}) {
        ScratchDir dir;
        make_tree(dir);
        std::vector<std::string> args = {"a", "ARC"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(workers);
        args.insert(args.end(), TREE_NAMES.begin(), TREE_NAMES.end());
        RunOptions options = in_dir(dir.path());
        options.use_pty = on_terminal;
        const RunResult r = run_vak(args, options);
        const std::string archive = read_file(dir / "ARC.VAK");
        (workers[2] == '1' ? p.one : p.many) = r;
        (workers[2] == '1' ? p.archive_one : p.archive_many) = archive;
    }
    return p;
}

void expect_same(const RunResult& one, const RunResult& many, const std::string& what) {
    EXPECT_EQ(one.status, many.status) << what;
    EXPECT_EQ(one.out, many.out) << what;
    EXPECT_EQ(one.err, many.err) << what;
    EXPECT_EQ(one.console, many.console) << what;
}

}  // namespace

TEST(ParallelRun, ArchivesAndLinesMatchOneWorkerForEveryMethodAndSpeed) {
    const std::vector<std::vector<std::string>> settings = {
        {"-m0"}, {"-m1"}, {"-m2"}, {"-m3"}, {"-m4"}, {"-q0"}, {"-q2"}, {"-q5"}, {"-q9"},
        {"-Q3"}, {"-m1", "-q9"}, {"-z1"}, {"-q+"},
    };
    for (std::size_t i = 0; i < settings.size(); i += under_checker() ? 3 : 1) {
        const std::vector<std::string>& s = settings[i];
        const std::string what = s.size() == 1 ? s[0] : s[0] + s[1];
        const Pair p = add_both(s);
        EXPECT_EQ(p.one.status, 0) << what << ": " << p.one.err;
        EXPECT_FALSE(p.archive_one.empty()) << what;
        EXPECT_TRUE(p.archive_one == p.archive_many) << what << ": the archives differ";
        expect_same(p.one, p.many, what);
    }
}

TEST(ParallelRun, ProgressOnATerminalMatchesOneWorker) {
    const Pair p = add_both({}, true);
    EXPECT_TRUE(p.archive_one == p.archive_many);
    EXPECT_NE(p.one.console.find("% left to vakmure of BIG.TXT"), std::string::npos);
    expect_same(p.one, p.many, "on a terminal");
}

TEST(ParallelRun, TestAndExtractFindTheSameDamage) {
    ScratchDir src;
    make_tree(src);
    std::vector<std::string> args = {"a", "ARC", "-j1"};
    args.insert(args.end(), TREE_NAMES.begin(), TREE_NAMES.end());
    ASSERT_EQ(run_vak(args, in_dir(src.path())).status, 0);
    std::string archive = read_file(src / "ARC.VAK");
    // A flipped byte inside two stored entries' data: their CRCs fail, the
    // stream stays readable.
    const std::size_t noise = archive.find(random_bytes(150000, 2).substr(1000, 64));
    ASSERT_NE(noise, std::string::npos);
    archive[noise + 10] ^= 0x40;
    const std::size_t keep = archive.find(text_bytes(20000, 3).substr(500, 64));
    ASSERT_NE(keep, std::string::npos);
    archive[keep + 5] ^= 0x01;
    write_file(src / "BAD.VAK", archive);

    for (const char* command : {"t", "x", "e"}) {
        RunResult r[2];
        std::map<std::string, std::string> trees[2];
        for (int i = 0; i < 2; ++i) {
            ScratchDir out;
            r[i] = run_vak({command, i == 0 ? "-j1" : "-j8", src / "BAD.VAK"}, in_dir(out.path()));
            for (const char* name : {"EMPTY.TXT", "TINY.TXT", "BIG.TXT", "NOISE.BIN", "KEEP.ZIP", "S11.TXT"})
                if (file_exists(out / name)) trees[i][name] = read_file(out / name);
        }
        EXPECT_EQ(r[0].status, 28) << command << ": " << r[0].err;
        EXPECT_NE(r[0].err.find("CRC-error in "), std::string::npos) << command;
        expect_same(r[0], r[1], command);
        EXPECT_TRUE(trees[0] == trees[1]) << command << ": the files written differ";
    }
}

TEST(ParallelRun, SmallEntriesWorkedTogetherShowTheirLinesBeforeAFault) {
    // Tiny entries, then the damage, then more tiny entries.
    const auto tiny_entries = [](const char* lead, int n) {
        std::string records;
        for (int i = 0; i < n; ++i) {
            std::string name = lead;
            name += std::to_string(i) + ".TXT";
            records += entry_bytes(stored_header(name, name), name);
        }
        return records;
    };
    FileHeader bad_crc = stored_header("CRC.TXT", "crc");
    bad_crc.crc ^= 1;
    FileHeader bad_record = stored_header("RECORD.TXT", "record");
    bad_record.original_size = 1;  // less than its packed size: a damaged header
    TestEntry undecodable;
    undecodable.name = "DATA.TXT";
    undecodable.data = std::string(300, '\xff');
    undecodable.method = 4;
    const struct Case {
        const char* what;
        std::string damage;
        int status;
    } cases[] = {
        {"a CRC error", entry_bytes(bad_crc, "crc"), 28},
        {"a damaged record header", entry_bytes(bad_record, "record"), 0},
        {"data that cannot be decoded", entry_bytes(entry_header(undecodable), undecodable.data), 0},
    };
    for (const Case& c : cases) {
        ScratchDir src;
        write_file(src / "ARC.VAK", archive_of(tiny_entries("A", 150) + c.damage + tiny_entries("B", 150)));
        for (const char* command : {"t", "x", "e"}) {
            const std::string what = std::string(command) + ", " + c.what;
            std::string lines[2];
            for (int i = 0; i < 2; ++i) {
                ScratchDir out;
                // Standard output and standard error in one pipe, as a user
                // sees them, then the status and what the folder holds.
                const std::string script = std::string("\"$0\" ") + command + (i == 0 ? " -j1 " : " -j8 ") +
                                           "\"$1\" 2>&1; echo \"status $?\"; ls -A";
                const std::string shown =
                    run_program("/bin/sh", {"-c", script, VAK_BINARY, src / "ARC.VAK"}, in_dir(out.path())).out;
                // Workers may have put complete files of later entries in
                // place: the folder is only looked at for what is left over.
                const std::size_t status_end = shown.find('\n', shown.find("status "));
                lines[i] = shown.substr(0, status_end);
                EXPECT_EQ(shown.find(".$$$"), std::string::npos) << what << ": a temporary file is left";
            }
            // Where the two differ, shown briefly.
            const std::size_t differ =
                std::mismatch(lines[0].begin(), lines[0].end(), lines[1].begin(), lines[1].end()).first -
                lines[0].begin();
            const std::size_t from = differ > 80 ? differ - 80 : 0;
            EXPECT_TRUE(lines[0] == lines[1]) << what << ": -j1 shows\n"
                                              << lines[0].substr(from, 200) << "\n-j8 shows\n"
                                              << lines[1].substr(from, 200);
            EXPECT_NE(lines[0].find("CRC ok for A149.TXT"), std::string::npos) << what << ": " << lines[0];
            EXPECT_EQ(lines[0].find("status 0"), std::string::npos) << what << ": " << lines[0];
            if (c.status != 0) {
                EXPECT_NE(lines[0].find("status " + std::to_string(c.status)), std::string::npos) << what;
            }
        }
    }
}

TEST(ParallelRun, ABreakLeavesTheArchiveOldOrNewAndNoFileBehind) {
    ScratchDir base;
    make_tree(base);
    ASSERT_EQ(run_vak({"a", "ARC", "-j1", "S*.TXT"}, in_dir(base.path())).status, 0);
    const std::string before = read_file(base / "ARC.VAK");
    std::string after;
    {
        ScratchDir dir;
        make_tree(dir);
        write_file(dir / "ARC.VAK", before);
        ASSERT_EQ(run_vak({"a", "ARC", "-j4", "BIG.TXT", "NOISE.BIN", "TINY.TXT"}, in_dir(dir.path())).status, 0);
        after = read_file(dir / "ARC.VAK");
    }
    // The polls of a parallel run depend on its timing: every break point
    // is tried until one comes after the run's end.
    unsigned poll = 1;
    for (; poll < 400; poll += sample_step()) {
        ScratchDir dir;
        make_tree(dir);
        write_file(dir / "ARC.VAK", before);
        RunOptions options = in_dir(dir.path());
        options.env.push_back("VAK_TEST_BREAK_AT_POLL=" + std::to_string(poll));
        const RunResult r = run_vak({"a", "ARC", "-j4", "BIG.TXT", "NOISE.BIN", "TINY.TXT"}, options);
        const std::string now = read_file(dir / "ARC.VAK");
        EXPECT_TRUE(now == before || now == after) << "a break at poll " << poll << " damaged the archive";
        EXPECT_EQ(run_files_in(dir.path()), std::vector<std::string>{}) << "poll " << poll;
        if (r.status == 0) break;
        EXPECT_EQ(r.status, 24) << "poll " << poll << ": " << r.err;
    }
    EXPECT_GT(poll, 3u);
    EXPECT_LT(poll, 400u);

    // Extraction: no partial file, no temporary file.
    for (poll = 1; poll < 400; poll += sample_step()) {
        ScratchDir out;
        RunOptions options = in_dir(out.path());
        options.env.push_back("VAK_TEST_BREAK_AT_POLL=" + std::to_string(poll));
        const RunResult r = run_vak({"x", "-j4", base / "ARC.VAK"}, options);
        const RunResult listing = run_program("/bin/sh", {"-c", "ls -A '" + out.path() + "'"});
        for (std::size_t at = 0; (at = listing.out.find(".VAK", at)) != std::string::npos; ++at)
            ADD_FAILURE() << "a temporary file is left after a break at poll " << poll;
        for (unsigned i = 0; i < 12; ++i) {
            const std::string name = small_name(i);
            if (file_exists(out / name)) {
                EXPECT_EQ(read_file(out / name), read_file(base / name)) << name << " is partial";
            }
        }
        if (r.status == 0) break;
        EXPECT_EQ(r.status, 24) << "poll " << poll << ": " << r.err;
    }
    EXPECT_LT(poll, 400u);
}
