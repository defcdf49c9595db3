// Proves that x and e with workers that create, write and put files in
// place themselves end as with one worker: targets that two entries share
// (the same name, names that differ only in case, the same final name for
// e), a file where a later entry needs a directory and a directory where a
// later entry is a file, a damaged copy beside an existing file and an
// entry older than the file there give the same files and the same lines
// with -j8 as with -j1, into an empty folder and over an older copy; that
// entries with host attributes (exact names, modes, links made at the end,
// stored directories) end the same with workers as with one thread, with
// -k and without; that an "all" answer to the overwrite prompt holds for
// the archives after it in a wildcard run, whose entries the workers
// write; and that a break while the workers replace existing files leaves
// every file either as it was or complete, and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Every path below dir by lstat: a link as "-> text", a folder as
// "<folder>", a file as its bytes; each with its permission bits.
std::map<std::string, std::string> exact_tree_of(const std::string& dir) {
    const RunResult found = run_program("/bin/sh", {"-c", "cd '" + dir + "' && find . -mindepth 1 | sort"});
    std::map<std::string, std::string> tree;
    std::size_t at = 0;
    for (std::size_t end; (end = found.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string path = found.out.substr(at, end - at);
        const std::string full = dir + "/" + path;
        struct stat st {};
        lstat(full.c_str(), &st);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            char text[256];
            const ssize_t n = readlink(full.c_str(), text, sizeof text);
            what = "-> " + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            what = S_ISDIR(st.st_mode) ? "<folder>" : read_file(full);
            what += " mode " + std::to_string(st.st_mode & 07777);
        }
        tree[path] = what;
    }
    return tree;
}

HostAttributes host_of(const std::string& path, HostKind kind, std::uint16_t mode = 0) {
    HostAttributes h;
    h.path = path;
    h.kind = kind;
    h.has_mode = mode != 0;
    h.mode = mode;
    return h;
}

std::string upper(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Entries with host attributes among plain ones, fillers between the ones
// whose targets meet: exact names in a stored directory, a link later
// replaced by a file, a link kept, a file then a link over it, a file
// where a later exact entry needs a directory.
std::string host_archive() {
    ArchiveBuilder b;
    unsigned filler = 0;
    const auto fillers = [&] {
        for (int k = 0; k < 6; ++k, ++filler)
            b.host_entry(stored(upper("sub/f" + std::to_string(filler) + ".txt"), std::string(90 + 41 * filler, 'h')),
                         host_of("sub/f" + std::to_string(filler) + ".txt", HostKind::regular, 0640));
    };
    b.host_directory("SUB", host_of("sub", HostKind::directory, 0750));
    fillers();
    b.host_entry(stored("SUB/LINK", "f0.txt"), host_of("sub/link", HostKind::symlink));
    b.host_entry(stored("SUB/GONE", "f1.txt"), host_of("sub/gone", HostKind::symlink));
    b.host_entry(stored("SUB/MIXED.TXT", "Mixed case, exact", DAY2), host_of("sub/Mixed.txt", HostKind::regular, 0600));
    b.host_entry(stored("SUB/WAS", "a file before the link"), host_of("sub/was", HostKind::regular, 0644));
    b.host_entry(stored("NOTDIR", "a file named notdir"), host_of("notdir", HostKind::regular, 0644));
    fillers();
    b.host_entry(stored("SUB/GONE", "a file over the link", DAY2), host_of("sub/gone", HostKind::regular, 0604));
    b.host_entry(stored("SUB/WAS", "f2.txt", DAY2), host_of("sub/was", HostKind::symlink));
    b.host_entry(stored("NOTDIR/IN.TXT", "below a file"), host_of("notdir/in.txt", HostKind::regular, 0644));
    b.entry(stored("PLAIN.TXT", "a plain entry"));
    fillers();
    return b.finish();
}

}  // namespace

TEST(ParallelExtract, HostAttributesEndAsWithOneWorker) {
    ScratchDir src;
    write_file(src / "HOST.VAK", host_archive());
    const std::vector<std::vector<std::string>> commands = {
        {"x", "-k", "-o1"}, {"x", "-o1"}, {"e", "-k", "-o1"}, {"x", "-k", "-o0"}, {"t", "-k"}};
    for (const std::vector<std::string>& command : commands) {
        std::string what;
        for (const std::string& part : command) what += part + " ";
        RunResult r[2];
        std::map<std::string, std::string> trees[2];
        for (int i = 0; i < 2; ++i) {
            ScratchDir out;
            std::vector<std::string> args = command;
            args.push_back(i == 0 ? "-j1" : "-j8");
            args.push_back(src / "HOST.VAK");
            r[i] = run_vak(args, in_dir(out.path()));
            trees[i] = exact_tree_of(out.path());
        }
        EXPECT_EQ(r[0].status, r[1].status) << what << r[1].err;
        EXPECT_EQ(r[0].out, r[1].out) << what;
        EXPECT_EQ(r[0].err, r[1].err) << what;
        EXPECT_TRUE(trees[0] == trees[1]) << what << ": the trees differ";
        if (command[0] == "x" && command[1] == "-k") {
            EXPECT_EQ(trees[1]["./sub/link"], "-> f0.txt") << what;
            EXPECT_EQ(trees[1]["./sub/gone"], "a file over the link mode 388") << what;
            EXPECT_EQ(trees[1]["./sub/was"], "-> f2.txt") << what;
            EXPECT_EQ(trees[1]["./sub/Mixed.txt"], "Mixed case, exact mode 384") << what;
            EXPECT_EQ(trees[1]["./notdir"], "a file named notdir mode 420") << what;
        }
    }
}

TEST(ParallelExtract, AnAllAnswerHoldsForTheArchivesAfterIt) {
    ScratchDir dir;
    write_file(dir / "A1.VAK", ArchiveBuilder().entry(stored("F1.TXT", "new one", DAY2)).finish());
    write_file(dir / "A2.VAK", ArchiveBuilder().entry(stored("F2.TXT", "new two", DAY2)).finish());
    write_file(dir / "F1.TXT", "old one");
    write_file(dir / "F2.TXT", "old two");
    RunOptions options = in_dir(dir.path());
    options.use_pty = true;
    // "a" answers the first prompt; the "n" would answer a second one.
    options.keys = "an";
    options.timeout_seconds = 20;
    const RunResult r = run_vak({"x", "-o2", "-j4", "A?.VAK"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "F1.TXT"), "new one");
    EXPECT_EQ(read_file(dir / "F2.TXT"), "new two") << r.console;
    EXPECT_EQ(r.console.find("Overwrite F2.TXT"), std::string::npos) << r.console;
}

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
