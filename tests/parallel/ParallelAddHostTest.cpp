// Proves that adding with host attributes kept or in list-file mode runs
// on the workers and that they change nothing it writes or shows: a and u
// with -k or -z6 are given workers, and over a tree of links (one dangling), names that differ in
// case only, modes, a name the DOS form changes and directories (-S), a
// and u with -j1 and -j4 write the same archive and the same lines (new
// entries, and entries replaced, one of them by a file that fails while it
// is read), with
// standard output and standard error read through ONE pipe, so that a
// line out of its place shows. The trees are made here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/ProgramSettings.h"
#include "ops/ArchiveRun.h"
#include "ops/Commands.h"
#include "ops/ParallelRun.h"
#include "ops/RunSettings.h"
#include "tests/support/RunProgram.h"

namespace {

std::string text_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"entry ", "window ", "match ", "literal ", "block\n", "stream "};
    std::string out;
    while (out.size() < size) out += words[rng() % 6];
    out.resize(size);
    return out;
}

void make_file(const std::string& path, const std::string& bytes, unsigned mode) {
    write_file(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A large file first, so that the workers are still packing it while the
// main thread decides on the names after it.
void make_host_tree(const ScratchDir& dir) {
    make_file(dir / "a.big", text_bytes(600000, 1), 0644);
    make_file(dir / "Readme", "lower\n", 0751);
    make_file(dir / "README", "upper\n", 0600);
    make_file(dir / "b_c", "a file whose DOS name a directory's takes too\n", 0644);
    ASSERT_EQ(mkdir((dir / "b c").c_str(), 0750), 0);
    make_file(dir / "b c/in.txt", text_bytes(5000, 2), 0640);
    ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0700), 0);
    make_file(dir / "Sub/x.txt", text_bytes(3000, 3), 0644);
    make_file(dir / "SUB/X.TXT", text_bytes(3000, 4), 0644);
    make_file(dir / "name with \xc5\x82.txt", "a character DOS names lack\n", 0644);
    ASSERT_EQ(symlink("Readme", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("Sub", (dir / "dirlink").c_str()), 0);
    // Stored under the name that /proc/self/mem, which fails when read,
    // replaces later.
    ASSERT_EQ(system(("mkdir -p '" + (dir / "proc/self") + "'").c_str()), 0);
    make_file(dir / "proc/self/mem", "the old entry, kept when its file cannot be read\n", 0644);
}

// Every file, link and directory of the tree gets one time, to the
// nanosecond (directories last, after what is made in them), so that two
// trees made a moment apart are stored alike.
int stamp_one(const char* path, const struct stat*, int, struct FTW*) {
    const struct timespec when[2] = {{946728000, 123456789}, {946728000, 123456789}};
    return utimensat(AT_FDCWD, path, when, AT_SYMLINK_NOFOLLOW);
}
void stamp_tree(const ScratchDir& dir) {
    ASSERT_EQ(nftw(dir.path().c_str(), stamp_one, 16, FTW_PHYS | FTW_DEPTH), 0);
}

struct Outcome {
    int status = -1;
    std::string lines;  // standard output and standard error, as they came
    std::string archive;
};

// vak with args in dir, both output streams into one pipe.
Outcome run_in_one_pipe(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", VAK_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    const RunResult r = run_program("/bin/sh", shell, in_dir(dir.path()));
    return {r.status, r.out, file_exists(dir / "ARC.VAK") ? read_file(dir / "ARC.VAK") : ""};
}

}  // namespace

TEST(ParallelAddHost, AddingWithHostAttributesOrAListFileIsGivenWorkers) {
    for (const bool list_file : {false, true}) {
        mutable_run_settings() = RunSettings{};
        mutable_run_settings().keep_host_attributes = !list_file;
        mutable_run_settings().list_file_mode = list_file;
        for (const char letter : {'A', 'U'}) {
            ArchiveRun run;
            run.settings = &run_settings();
            run.command = &command_row(letter);
            EXPECT_TRUE(runs_in_parallel(run)) << letter << (list_file ? " -z6" : " -k");
        }
    }
}

TEST(ParallelAddHost, OneWorkerAndManyWriteTheSameArchiveAndLines) {
    struct Case {
        const char* what;
        std::vector<std::string> first;   // an archive made beforehand with -j1 (empty: none)
        std::vector<std::string> run;     // the run compared, before its -j
        bool change_files;                // files edited and added between the two
        int status = 0;                   // without -k the tree has names refused
    };
    const Case cases[] = {
        {"a -k", {}, {"a", "-k", "ARC", "*.*"}, false},
        {"a -k -S", {}, {"a", "-k", "-S", "ARC", "*.*"}, false},
        {"a -k -S -m0", {}, {"a", "-k", "-S", "-m0", "ARC", "*.*"}, false},
        {"a -k -p1", {}, {"a", "-k", "-s", "-p1", "ARC", "*.*"}, false},
        {"a -k -S -z6", {}, {"a", "-k", "-S", "-z6", "ARC", "*.*"}, false},
        {"a -S -z6", {}, {"a", "-S", "-z6", "ARC", "*.*"}, false, 28},
        {"a -k over an archive", {"a", "-k", "-s", "ARC", "*.TXT"}, {"a", "-k", "-S", "ARC", "*.*"}, true},
        {"u -k", {"a", "-k", "-s", "ARC", "*.*"}, {"u", "-k", "-S", "ARC", "*.*"}, true},
        // Replacements around one whose file fails while it is read: the
        // old entry and its host block stay, the others' blocks go.
        {"a -k, a replacement failing",
         {"a", "-k", "ARC", "a.big", "Readme", "proc/self/mem", "b_c", "README"},
         {"a", "-k", "ARC", "a.big", "Readme", "/proc/self/mem", "b_c", "README"}, true, 28},
        {"a, a replacement failing",
         {"a", "ARC", "a.big", "Readme", "proc/self/mem", "b_c"},
         {"a", "ARC", "a.big", "Readme", "/proc/self/mem", "b_c"}, true, 28},
    };
    for (const Case& c : cases) {
        Outcome out[2];
        for (int i = 0; i < 2; ++i) {
            ScratchDir dir;
            make_host_tree(dir);
            stamp_tree(dir);
            if (!c.first.empty()) {
                std::vector<std::string> first = c.first;
                first.push_back("-j1");
                ASSERT_EQ(run_in_one_pipe(dir, first).status, 0) << c.what;
            }
            if (c.change_files) {
                // Sizes change, so the update sees them whatever the clock.
                make_file(dir / "Readme", "lower, and longer now\n", 0755);
                make_file(dir / "b c/in.txt", text_bytes(7000, 5), 0640);
                make_file(dir / "new.txt", text_bytes(2000, 6), 0644);
                ASSERT_EQ(symlink("b_c", (dir / "newlink").c_str()), 0);
                stamp_tree(dir);
            }
            std::vector<std::string> args = c.run;
            args.insert(args.begin() + 1, i == 0 ? "-j1" : "-j4");
            out[i] = run_in_one_pipe(dir, args);
        }
        EXPECT_EQ(out[0].status, c.status) << c.what << ":\n" << out[0].lines;
        EXPECT_FALSE(out[0].archive.empty()) << c.what;
        EXPECT_EQ(out[0].status, out[1].status) << c.what;
        EXPECT_EQ(out[0].lines, out[1].lines) << c.what;
        EXPECT_TRUE(out[0].archive == out[1].archive) << c.what << ": the archives differ";
    }
}
