// Proves with the real program how skip patterns (-x) trim a tree that is
// added: a pattern that matches a directory leaves out that directory and
// all it holds at any depth (-x.git every .git directory, -x*.o every .o
// file and a directory named so), a pattern is matched against the name a
// file is stored under as well as the name found (so a tree added as "."
// and as "*.*" loses the same entries), with -k too, while a directory
// named on the command line is still taken. The entries are read back by
// extracting the archive, directory entries (-S) among them. Also that a
// tree of many sibling directories stored with -S stores each of them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

using Paths = std::set<std::string>;

// Every path under dir (relative, directories with a trailing '/').
void walk(const std::string& dir, const std::string& relative, Paths& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.insert(relative + name + "/");
            walk(path, relative + name + "/", out);
        } else {
            out.insert(relative + name);
        }
    }
    closedir(d);
}

class Exclude : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"tree", "tree/src", "tree/src/sub", "tree/.git", "tree/.git/objects", "tree/lib",
                              "tree/lib/.git", "tree/lib/.git/hooks", "tree/build.o"})
            ASSERT_EQ(mkdir((dir_ / d).c_str(), 0755), 0) << d;
        for (const char* f : {"tree/top.c", "tree/top.o", "tree/src/a.c", "tree/src/a.o", "tree/src/sub/b.c",
                              "tree/src/sub/b.o", "tree/.git/config", "tree/.git/objects/cd", "tree/lib/x.txt",
                              "tree/lib/.gitignore", "tree/lib/.git/hooks/pre", "tree/build.o/keep.txt"})
            write_file(dir_ / f, f);
    }
    // What an archive made in tree/ by the arguments after "a ARC" holds,
    // as extraction gives it back (names in upper case without -k).
    Paths added(const std::vector<std::string>& args) {
        const std::string out = dir_ / (std::string("x").append(std::to_string(++runs_)));
        std::vector<std::string> add{"a", dir_ / (std::string("arc").append(std::to_string(runs_)))};
        add.insert(add.end(), args.begin(), args.end());
        const RunResult a = run_vak(add, in_dir(dir_ / "tree"));
        EXPECT_EQ(a.status, 0) << a.out << a.err;
        EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
        const RunResult x = run_vak({"x", dir_ / (std::string("arc").append(std::to_string(runs_)))}, in_dir(out));
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        Paths found;
        walk(out, "", found);
        return found;
    }
    ScratchDir dir_;
    int runs_ = 0;
};

const Paths EVERYTHING{".GIT/", ".GIT/CONFIG", ".GIT/OBJECTS/", ".GIT/OBJECTS/CD", "BUILD.O/", "BUILD.O/KEEP.TXT",
                       "LIB/", "LIB/.GIT/", "LIB/.GIT/HOOKS/", "LIB/.GIT/HOOKS/PRE", "LIB/.GITIGNORE", "LIB/X.TXT",
                       "SRC/", "SRC/A.C", "SRC/A.O", "SRC/SUB/", "SRC/SUB/B.C", "SRC/SUB/B.O", "TOP.C", "TOP.O"};

Paths without(Paths all, const std::vector<std::string>& gone) {
    for (const std::string& g : gone) EXPECT_EQ(all.erase(g), 1u) << g;
    return all;
}

const std::vector<std::string> EVERY_GIT{".GIT/", ".GIT/CONFIG", ".GIT/OBJECTS/", ".GIT/OBJECTS/CD",
                                         "LIB/.GIT/", "LIB/.GIT/HOOKS/", "LIB/.GIT/HOOKS/PRE"};

}  // namespace

TEST_F(Exclude, PatternsTimesTrees) {
    struct Case {
        std::vector<std::string> args;
        Paths holds;
    };
    const Paths no_git = without(EVERYTHING, EVERY_GIT);
    // What .git/*.* leaves: the top .git itself, nothing in it; the nested
    // one is not in a directory .git of the top.
    const Paths no_top_git_content = without(EVERYTHING, {".GIT/CONFIG", ".GIT/OBJECTS/", ".GIT/OBJECTS/CD"});
    const Paths no_o = without(EVERYTHING, {"TOP.O", "SRC/A.O", "SRC/SUB/B.O", "BUILD.O/", "BUILD.O/KEEP.TXT"});
    const Case cases[] = {
        {{"-s", "-S"}, EVERYTHING},
        {{"-s", "-S", "-x.git"}, no_git},
        {{"-s", "-S", "-x.git", "."}, no_git},
        {{"-s", "-S", "-x.git", "*.*"}, no_git},
        {{"-s", "-S", "-x.GIT", "./"}, no_git},
        {{"-s", "-S", "-x.git/*.*", "."}, no_top_git_content},
        {{"-s", "-S", "-x.git/*.*", "*.*"}, no_top_git_content},
        {{"-s", "-S", "-x./.git/*.*", "*.*"}, no_top_git_content},
        {{"-s", "-S", "-x*.o"}, no_o},
        {{"-s", "-S", "-x*.o", "."}, no_o},
        {{"-s", "-S", "-xsrc/sub"}, without(EVERYTHING, {"SRC/SUB/", "SRC/SUB/B.C", "SRC/SUB/B.O"})},
        {{"-s", "-S", "-xsrc/sub/*.*", "."}, without(EVERYTHING, {"SRC/SUB/B.C", "SRC/SUB/B.O"})},
        {{"-s", "-S", "-xhooks", "lib"}, {"LIB/", "LIB/.GIT/", "LIB/.GITIGNORE", "LIB/X.TXT"}},
        {{"-s", "-x.git"}, no_git},  // directories made for their files
        // A wildcard for names without an extension selects files alone,
        // as on DOS: the directories without one stay, with what they hold.
        {{"-s", "-S", "-x*"}, without(EVERYTHING, {".GIT/CONFIG", ".GIT/OBJECTS/CD", "LIB/.GIT/HOOKS/PRE"})},
        {{"-s", "-S", "-x??"}, without(EVERYTHING, {".GIT/OBJECTS/CD"})},
        // A directory named on the command line is taken; below it the
        // patterns apply.
        {{"-s", "-S", "-x.git", "lib/.git"}, {"LIB/", "LIB/.GIT/", "LIB/.GIT/HOOKS/", "LIB/.GIT/HOOKS/PRE"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(added(c.args), c.holds) << shown;
    }
}

// Keeping host attributes, the names are the host's: a name typed
// without wildcards leaves out, of two directories whose names differ only
// in case, the one of exactly that name, and where a directory holds only
// one of them, that one; wildcards match the DOS names.
TEST_F(Exclude, KeepingHostAttributes) {
    ASSERT_EQ(mkdir((dir_ / "tree/lib/.Git").c_str(), 0755), 0);
    write_file(dir_ / "tree/lib/.Git/other", "a directory that differs in case only");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> gone;
    };
    const std::vector<std::string> top_git{".git/", ".git/config", ".git/objects/", ".git/objects/cd"};
    const std::vector<std::string> lib_git{"lib/.git/", "lib/.git/hooks/", "lib/.git/hooks/pre"};
    const std::vector<std::string> lib_other{"lib/.Git/", "lib/.Git/other"};
    const auto both = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {{"-k", "-s", "-S", "-x.git"}, both(top_git, lib_git)},
        {{"-k", "-s", "-S", "-x.git", "."}, both(top_git, lib_git)},
        {{"-k", "-s", "-S", "-x.Git"}, both(top_git, lib_other)},
        {{"-k", "-s", "-S", "-x*.git", "."}, both(both(top_git, lib_git), lib_other)},
        {{"-k", "-s", "-S", "-x.git/*.*", "."}, {".git/config", ".git/objects/", ".git/objects/cd"}},
    };
    Paths everything;
    walk(dir_ / "tree", "", everything);
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        Paths expected = everything;
        for (const std::string& g : c.gone) EXPECT_EQ(expected.erase(g), 1u) << shown << g;
        EXPECT_EQ(added(c.args), expected) << shown;
    }
}

// Guards the cost of -S: every directory entry was described by a search
// of its parent that looked at every sibling (quadratic in a directory of
// thousands). Each directory, an empty one too, is still stored once.
TEST_F(Exclude, ManySiblingDirectoriesAreEachStored) {
    const std::string many = dir_ / "many";
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    Paths expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = std::string("d").append(std::to_string(i));
        ASSERT_EQ(mkdir((many + "/" + name).c_str(), 0755), 0);
        expected.insert(std::string("D").append(std::to_string(i)) + "/");
        if (i % 3 == 0) continue;  // left empty
        write_file(many + "/" + name + "/f", "x");
        expected.insert(std::string("D").append(std::to_string(i)) + "/F");
    }
    const RunResult a = run_vak({"a", dir_ / "many.vak", "-s", "-S"}, in_dir(many));
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    const std::string out = dir_ / "back";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const RunResult x = run_vak({"x", dir_ / "many.vak"}, in_dir(out));
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    Paths found;
    walk(out, "", found);
    EXPECT_EQ(found, expected);
}

// The same patterns on an archive's entries: a pattern that matches a
// directory above an entry leaves the entry out of x, l and the rest.
TEST_F(Exclude, EntriesBelowADirectoryThatMatches) {
    ASSERT_EQ(mkdir((dir_ / "tree/lib/.Git").c_str(), 0755), 0);
    write_file(dir_ / "tree/lib/.Git/other", "a directory that differs in case only");
    ASSERT_EQ(run_vak({"a", dir_ / "all", "-s"}, in_dir(dir_ / "tree")).status, 0);
    ASSERT_EQ(run_vak({"a", dir_ / "host", "-k", "-s"}, in_dir(dir_ / "tree")).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // what x writes
    };
    const Case cases[] = {
        {{"x", dir_ / "all", "-x.git"},
         {"BUILD.O/KEEP.TXT", "LIB/.GITIGNORE", "LIB/X.TXT", "SRC/A.C", "SRC/A.O", "SRC/SUB/B.C", "SRC/SUB/B.O",
          "TOP.C", "TOP.O"}},
        {{"x", dir_ / "all", "-x*.o", "-xlib"}, {".GIT/CONFIG", ".GIT/OBJECTS/CD", "SRC/A.C", "SRC/SUB/B.C", "TOP.C"}},
        {{"x", dir_ / "all", "-xsrc/sub", "src/*.*"}, {"SRC/A.C", "SRC/A.O"}},
        {{"x", dir_ / "all", "-x*"},
         {"BUILD.O/KEEP.TXT", "LIB/.GITIGNORE", "LIB/X.TXT", "SRC/A.C", "SRC/A.O", "SRC/SUB/B.C", "SRC/SUB/B.O",
          "TOP.C", "TOP.O"}},
        {{"x", dir_ / "host", "-k", "-x.git", "lib/*.*"}, {"lib/.Git/other", "lib/.gitignore", "lib/x.txt"}},
        {{"x", dir_ / "host", "-k", "-x.Git", "lib/*.*"}, {"lib/.git/hooks/pre", "lib/.gitignore", "lib/x.txt"}},
        {{"x", dir_ / "host", "-k", "-x*.GIT", "lib/*.*"}, {"lib/.gitignore", "lib/x.txt"}},
    };
    for (const Case& c : cases) {
        const std::string out = dir_ / (std::string("x").append(std::to_string(++runs_)));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        const RunResult x = run_vak(c.args, in_dir(out));
        EXPECT_EQ(x.status, 0) << c.args[2] << x.out << x.err;
        Paths found;
        walk(out, "", found);
        Paths files;
        for (const std::string& p : found)
            if (p.back() != '/') files.insert(p);
        EXPECT_EQ(files, Paths(c.files.begin(), c.files.end())) << c.args[2];
    }
}

// Guards the root and the drive of full stored paths (-p2): they are no
// directories of the entry, so a pattern that matches an empty name or
// "C:" ("-x?", "-x??") leaves nothing out by them.
TEST_F(Exclude, FullPathsHaveNoDirectoryBeforeTheirFirst) {
    ASSERT_EQ(run_vak({"a", dir_ / "full", "-p2", "-s", "src"}, in_dir(dir_ / "tree")).status, 0);
    const auto count = [&](const std::string& skip) {
        const RunResult l = run_vak({"l", dir_ / "full", skip}, in_dir(dir_.path()));
        const std::size_t at = l.out.rfind(" files.");
        return at == std::string::npos ? std::string("none") : l.out.substr(at - 5, 12);
    };
    EXPECT_EQ(count("-x?"), "    4 files.");
    EXPECT_EQ(count("-x??"), "    4 files.");
    EXPECT_EQ(count("-xsub"), "    2 files.");
}

// Keeping host attributes, a list file's names are the host's bytes, also
// where they are no UTF-8 (a name in Latin-1, as find writes it): as a
// list of files and as a list of skip patterns.
TEST_F(Exclude, ListFilesHoldTheHostsBytesWithK) {
    const std::string latin1 = "caf\xE9.txt";
    write_file(dir_ / ("tree/" + latin1), "named in Latin-1");
    write_file(dir_ / "names.lst", latin1 + "\ntop.c\n");
    write_file(dir_ / "skips.lst", latin1 + "\n");
    const RunResult listed = run_vak({"a", dir_ / "listed", "-k", std::string("@").append(dir_ / "names.lst")}, in_dir(dir_ / "tree"));
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    const std::string out = dir_ / "back";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(run_vak({"x", dir_ / "listed"}, in_dir(out)).status, 0);
    Paths found;
    walk(out, "", found);
    EXPECT_EQ(found, (Paths{latin1, "top.c"}));

    const RunResult skipping =
        run_vak({"a", dir_ / "skipping", "-k", std::string("-x@").append(dir_ / "skips.lst"), "*.*"}, in_dir(dir_ / "tree"));
    EXPECT_EQ(skipping.status, 0) << skipping.out << skipping.err;
    const std::string out2 = dir_ / "back2";
    ASSERT_EQ(mkdir(out2.c_str(), 0755), 0);
    ASSERT_EQ(run_vak({"x", dir_ / "skipping"}, in_dir(out2)).status, 0);
    Paths found2;
    walk(out2, "", found2);
    EXPECT_EQ(found2, (Paths{"top.c", "top.o"}));
}
