// Proves that x and e with workers that create, write and put files in
// place themselves end as with one worker: targets that two entries share
// (the same name, names that differ only in case, the same final name for
// e), a file where a later entry needs a directory and a directory where a
// later entry is a file, a damaged copy beside an existing file and an
// entry older than the file there give the same files and the same lines
// with -j8 as with -j1, into an empty folder and over an older copy; and
// that a break while the workers replace existing files leaves every file
// either as it was or complete, and no temporary file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

// Under a thread checker every run costs ten times as much: the checking
// variant sets VAK_TESTS_UNDER_CHECKER, and the break test then tries every
// fourth break point.
unsigned sample_step() { return std::getenv("VAK_TESTS_UNDER_CHECKER") != nullptr ? 4 : 1; }

constexpr std::uint16_t DAY1 = 0x5A21;  // 2025-01-01
constexpr std::uint16_t DAY2 = 0x5A22;  // 2025-01-02
constexpr std::uint16_t DAY3 = 0x5A23;  // 2025-01-03

TestEntry stored(const std::string& name, const std::string& data, std::uint16_t date = DAY1) {
    TestEntry e;
    e.name = name;
    e.data = data;
    e.date = date;
    return e;
}

std::string filler_name(unsigned i) {
    std::string name = "F";
    name += std::to_string(i);
    name += ".TXT";
    return name;
}

// Entries whose targets meet, each pair far enough apart that several
// workers have the first in hand when the second is read; fillers between.
std::string colliding_archive() {
    const std::vector<TestEntry> meeting = {
        stored("A.TXT", "first A"),
        stored("c.txt", "lower c"),
        stored("D", "a file named D"),
        stored("G/H.TXT", "H in G"),
        stored("P/Q.TXT", "Q in P"),
        stored("A.TXT", "second A, newer", DAY2),
        stored("C.TXT", "upper C, newer", DAY2),
        stored("D/E.TXT", "E where D is a file"),
        stored("G", "a file where G is a directory"),
        stored("R/Q.TXT", "Q in R, newer", DAY2),
        stored("A.TXT", "third A, older", DAY1),
    };
    TestEntry damaged = stored("A.TXT", "fourth A, damaged", DAY3);
    damaged.wrong_crc = true;
    ArchiveBuilder b;
    unsigned filler = 0;
    for (const TestEntry& e : meeting) {
        b.entry(e);
        for (int k = 0; k < 7; ++k, ++filler) b.entry(stored(filler_name(filler), std::string(100 + 37 * filler, 'f')));
    }
    b.entry(damaged);
    return b.finish();
}

// Every file and folder below dir, with each file's bytes.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    const RunResult found = run_program("/bin/sh", {"-c", "cd '" + dir + "' && find . -mindepth 1 | sort"});
    std::map<std::string, std::string> tree;
    std::size_t at = 0;
    for (std::size_t end; (end = found.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string path = found.out.substr(at, end - at);
        const RunResult kind = run_program("/bin/sh", {"-c", "cd '" + dir + "' && test -d '" + path + "'"});
        tree[path] = kind.status == 0 ? "<folder>" : read_file(dir + "/" + path);
    }
    return tree;
}

}  // namespace

TEST(ParallelExtract, MeetingTargetsEndAsWithOneWorker) {
    ScratchDir src;
    write_file(src / "MEET.VAK", colliding_archive());
    struct Case {
        const char* command;
        const char* overwrite;
        bool over_old_copy;
    };
    const Case cases[] = {
        {"x", "-o0", false}, {"x", "-o1", false}, {"e", "-o0", false},
        {"e", "-o1", false}, {"x", "-o0", true},  {"e", "-o1", true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.command) + " " + c.overwrite + (c.over_old_copy ? " over a copy" : "");
        RunResult r[2];
        std::map<std::string, std::string> trees[2];
        for (int i = 0; i < 2; ++i) {
            ScratchDir out;
            if (c.over_old_copy) {
                write_file(out / "A.TXT", "an A that was there");
                write_file(out / "F3.TXT", "a filler that was there");
            }
            r[i] = run_vak({c.command, i == 0 ? "-j1" : "-j8", c.overwrite, src / "MEET.VAK"}, in_dir(out.path()));
            trees[i] = tree_of(out.path());
        }
        EXPECT_NE(r[0].status, 0) << what << ": the refused and damaged entries count";
        EXPECT_EQ(r[0].status, r[1].status) << what;
        EXPECT_EQ(r[0].out, r[1].out) << what;
        EXPECT_EQ(r[0].err, r[1].err) << what;
        EXPECT_EQ(r[0].console, r[1].console) << what;
        EXPECT_TRUE(trees[0] == trees[1]) << what << ": the files written differ";
        EXPECT_GT(trees[0].size(), 70u) << what;
    }
}

TEST(ParallelExtract, ABreakWhileWorkersReplaceFilesLeavesEachOldOrComplete) {
    ArchiveBuilder b;
    std::map<std::string, std::string> fresh;
    // Two folders, so that workers take the second's entries while the
    // first's wait.
    for (unsigned i = 0; i < 16; ++i) {
        const std::string name = (i < 10 ? "D1/" : "D2/") + filler_name(i);
        fresh[name] = std::string(2000 + 5000 * (i % 7), static_cast<char>('a' + i % 26));
        b.entry(stored(name, fresh[name]));
    }
    ScratchDir src;
    write_file(src / "NEW.VAK", b.finish());
    unsigned poll = 1;
    for (; poll < 600; poll += sample_step()) {
        ScratchDir out;
        run_program("/bin/mkdir", {out / "D1", out / "D2"});
        for (const auto& [name, bytes] : fresh) write_file(out / name, "old " + name);
        RunOptions options = in_dir(out.path());
        options.env.push_back("VAK_TEST_BREAK_AT_POLL=" + std::to_string(poll));
        const RunResult r = run_vak({"x", "-j4", "-o1", src / "NEW.VAK"}, options);
        const std::map<std::string, std::string> now = tree_of(out.path());
        ASSERT_EQ(now.size(), fresh.size() + 2) << "poll " << poll << ": a file was added or lost";
        for (const auto& [name, bytes] : fresh) {
            const auto at = now.find("./" + name);
            ASSERT_NE(at, now.end()) << name << " is gone after a break at poll " << poll;
            EXPECT_TRUE(at->second == bytes || at->second == "old " + name)
                << name << " is neither old nor complete after a break at poll " << poll;
        }
        if (r.status == 0) break;
        EXPECT_EQ(r.status, 24) << "poll " << poll << ": " << r.err;
    }
    EXPECT_GT(poll, 3u);
    EXPECT_LT(poll, 600u);
}
