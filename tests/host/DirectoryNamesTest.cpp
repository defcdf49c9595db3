// Proves, with the real archiver, that directory entries (-S) claim their
// stored names as files do: a second directory whose DOS name another one
// of the run took (names that differ in case only, or one last name with
// the paths dropped) is refused, named beside the first and counted, with
// one worker or four; the same directory met again is passed over without
// a word; with -k each keeps a DOS name of its own. Each directory entry
// once gave its own block, so x made one directory of both. A file whose
// name ends in the directory mark "|" is refused and counted (it was
// stored as a directory block of that name, its data lost, status 0),
// while a directory of such a name is stored as before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(DirectoryNames, ADirectoryOfATakenStoredNameIsRefusedAsAFileIs) {
    ScratchDir dir;
    for (const char* d : {"t", "t/Ab", "t/ab", "t/e", "x", "x/sub", "y", "y/sub"})
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0) << d;
    for (const char* f : {"t/Ab/f.txt", "x/sub/a.txt", "y/sub/b.txt"}) write_file(dir / f, "1");
    const std::string twin = "ADD: Can't store t/ab: its stored name T/AB is taken by t/Ab!\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> entries;  // each once in the listing, in this order
        std::string said;                  // once on standard error, "" for no refusal
    };
    const Case cases[] = {
        {{"a", "-s", "-S", "-j1", "c1", "t"}, {"\nT/AB\n", "\nT/E\n"}, twin},
        {{"a", "-s", "-S", "-j4", "c2", "t"}, {"\nT/AB\n", "\nT/E\n"}, twin},
        {{"a", "-s", "-S", "-p1", "c3", "x", "y"}, {"\nX\n", "\nSUB\n", "\nY\n"},
         "ADD: Can't store y/sub: its stored name SUB is taken by x/sub!\n"},
        {{"a", "-s", "-S", "c4", "x", "x/sub", "./x/sub"}, {"\nX\n", "\nX/SUB\n"}, ""},
        {{"a", "-k", "-s", "-S", "c5", "t"}, {"\nt/Ab\n", "\nt/ab\n"}, ""},
    };
    for (const Case& c : cases) {
        std::string name;  // the archive
        for (const std::string& a : c.args)
            if (a.size() == 2 && a[0] == 'c') name = a;
        const RunResult r = run_vak(c.args, in_dir(dir.path()));
        if (c.said.empty()) {
            EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
            EXPECT_EQ(count_of(r.err, "is taken by"), 0u) << name << "\n" << r.err;
        } else {
            EXPECT_NE(r.status, 0) << name;
            EXPECT_EQ(count_of(r.err, c.said), 1u) << name << "\n" << r.err;
            EXPECT_EQ(count_of(r.err, "Errors found (1)!"), 1u) << name << "\n" << r.err;
        }
        std::vector<std::string> list_args = {"v", "-s", name};
        if (c.args[1] == "-k") list_args.insert(list_args.begin() + 1, "-k");
        const std::string listed = run_vak(list_args, in_dir(dir.path())).out;
        std::size_t at = 0;
        for (const std::string& entry : c.entries) {
            EXPECT_EQ(count_of(listed, entry), 1u) << name << ": " << entry << listed;
            const std::size_t found = listed.find(entry);
            EXPECT_TRUE(found != std::string::npos && found >= at) << name << ": " << entry << listed;
            at = found == std::string::npos ? at : found;
        }
    }
}

TEST(DirectoryNames, AFileNameEndingInTheDirectoryMarkIsRefused) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/dir|").c_str(), 0755), 0);
    write_file(dir / "t/dir|/in.txt", "in");
    write_file(dir / "t/foo|", "data");
    const std::vector<std::vector<std::string>> cases = {
        {"a", "c1", "t/foo|"},       {"a", "-k", "c2", "t/foo|"},           {"a", "-s", "-S", "c3", "t"},
        {"a", "-k", "-s", "-S", "c4", "t"}, {"a", "-z6", "-s", "-S", "c5", "t"},
    };
    for (const std::vector<std::string>& args : cases) {
        const std::string name = args[args.size() - 2];
        const RunResult r = run_vak(args, in_dir(dir.path()));
        EXPECT_EQ(r.status, 28) << name << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "ADD: Can't store T/FOO|: a stored name cannot end in |!\n"), 1u) << name << "\n" << r.err;
        const bool keep = args[1] == "-k";
        const std::string listed = run_vak({"v", "-s", keep ? "-k" : "-k0", name}, in_dir(dir.path())).out;
        EXPECT_EQ(count_of(listed, keep ? "t/foo\n" : "T/FOO\n"), 0u) << name << "\n" << listed;
        if (std::find(args.begin(), args.end(), "-S") != args.end()) {
            EXPECT_EQ(count_of(listed, keep ? "t/dir|/in.txt\n" : "T/DIR|/IN.TXT\n"), 1u) << name << "\n" << listed;
        }
    }
}

}  // namespace
