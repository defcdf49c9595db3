// Proves, end to end with the real program on trees as Linux holds them,
// that adding leaves nothing out without saying so: names with several
// points or a trailing point, hidden and several-point directories, names
// that differ only in case, one file given several ways, thousands of
// names and skip patterns, directories given as arguments, stored names that
// x can restore, and that every failure (a missing or unopenable file, a
// FIFO, socket or device, a name with no DOS form, a missing list file)
// ends the run with a non-zero status while the rest of the run goes on.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

namespace fs = std::filesystem;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Every plain file under root: its path (upper case, as the archive names
// it) and its bytes.
std::map<std::string, std::string> tree_contents(const std::string& root) {
    // Upper-case keys let a source tree in mixed case equal the extracted one. Two paths that
    // differ only in case would share a key and lose one file, so the caller also checks the
    // number of entries.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[upper(fs::relative(e.path(), root).string())] = read_file(e.path());
    return files;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test has its own scratch directory and runs the real program in it, so the checks rest on
// exit status, output and the files left behind. Archives are named without their extension: ARC
// is the file ARC.VAK.
class HostTree : public ::testing::Test {
protected:
    // Runs the program in the scratch directory or, when sub is given, in that directory below it,
    // which the tests create beforehand.
    RunResult vak(const std::vector<std::string>& args, const std::string& sub = "") {
        return run_vak(args, in_dir(sub.empty() ? dir_.path() : dir_ / sub));
    }
    void make(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir_ / name).parent_path());
        write_file(dir_ / name, text);
    }
    // What p prints of the entry: its data, all of standard output.
    std::string printed(const std::string& archive, const std::string& name = "") {
        // Without a name the whole archive is printed, which suits archives of one entry. The
        // status is not looked at here; a failed run shows up as text that differs from the
        // expected bytes.
        return vak(name.empty() ? std::vector<std::string>{"p", archive}
                                : std::vector<std::string>{"p", archive, name}).out;
    }
    ScratchDir dir_;
};

}  // namespace

TEST_F(HostTree, ATreeOfLinuxNamesGoesInAndComesBackWhole) {
    const char* files[] = {
        "src/foo.tar.gz",          "src/jquery.min.js",      "src/NEWS.Debian.gz",
        "src/file.",               "src/a.b.",               "src/README",
        "src/.config/settings",    "src/.hidden.txt",        "src/pkg.d.old/y.txt",
        "src/examples/adduser.local.conf.examples/z.conf",   "src/plain.c",
    };
    // The contents include the file's own path, so two entries with exchanged data would not
    // compare equal.
    for (const char* f : files) make(f, std::string("bytes of ") + f);
    // Running inside src keeps "src/" out of the stored names, and ../ARC puts the archive outside
    // the tree being added.
    const RunResult a = vak({"a", "-s", "../ARC", "*.*"}, "src");
    ASSERT_EQ(a.status, 0) << a.err;
    const std::map<std::string, std::string> original = tree_contents(dir_ / "src");
    // Without this count, files lost while building the tree would be missing from both sides of
    // the comparison below and go unnoticed.
    ASSERT_EQ(original.size(), std::size(files));

    fs::create_directories(dir_ / "out");
    const RunResult x = vak({"x", "../ARC"}, "out");
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(tree_contents(dir_ / "out"), original) << "every byte of every file";

    const RunResult t = vak({"t", "ARC"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(contains(t.out + t.err, "11 files.")) << t.out;
    // Patterns against several-point names: the extension follows the last point.
    EXPECT_TRUE(contains(vak({"l", "ARC", "*.GZ"}).out, "    2 files."));
    // foo.tar.gz has the extension GZ, not TAR, so nothing matches and the listing ends with 128.
    EXPECT_EQ(vak({"l", "ARC", "*.TAR"}).status, 128);
}

// Both spellings become NOTES.TXT in the archive, which can hold only one of them. The file met
// first is stored, and the other is refused by name instead of replacing it or vanishing.
TEST_F(HostTree, NamesThatDifferOnlyInCaseAreNeverMixedUp) {
    make("Notes.txt", "upper N");
    make("notes.txt", "lower n");
    make("README", "upper");
    make("readme", "lower");
    // The list gives the lower-case name first, the reverse of the order expected from a wildcard,
    // so the winner shows that list order is respected.
    write_file(dir_ / "names.lst", "notes.txt\nNotes.txt\n");

    // A name typed without wildcards opens exactly that file.
    ASSERT_EQ(vak({"a", "ONE", "readme"}).status, 0);
    EXPECT_EQ(printed("ONE"), "lower");

    // The first name is the file expected in the archive, and the second is the one refused.
    struct Case { std::vector<std::string> args; std::string first, second; };
    const Case cases[] = {
        {{"a", "WILD", "*.*"}, "Notes.txt", "notes.txt"},
        {{"a", "LIST", "@names.lst"}, "notes.txt", "Notes.txt"},
        {{"a", "-z6", "Z6", "*.*"}, "Notes.txt", "notes.txt"},  // names kept in a temporary list
    };
    for (const Case& c : cases) {
        // The archive is the last argument but one in each case, with or without a switch before
        // it.
        const std::string& archive = c.args[c.args.size() - 2];
        const RunResult r = vak(c.args);
        EXPECT_EQ(r.status, 28) << archive << ": the refused file is an error\n" << r.err;
        EXPECT_TRUE(contains(r.err, "ADD: Can't store " + c.second + ": its stored name NOTES.TXT is taken by " +
                                        c.first + "!\n")) << r.err;
        EXPECT_EQ(printed(archive, "NOTES.TXT"), read_file(dir_ / c.first)) << archive;
        // Only the wildcard runs also meet README and readme; the list file names neither.
        if (c.args.back() == "*.*") {
            EXPECT_EQ(printed(archive, "README"), "upper") << archive;
        }
    }

    // Moving deletes only the file whose bytes went into the archive.
    const RunResult m = vak({"m", "MOVED", "Notes.txt", "notes.txt"});
    EXPECT_EQ(m.status, 129) << m.err;
    // Deleting the refused notes.txt as well would destroy the only copy of its data.
    EXPECT_FALSE(file_exists(dir_ / "Notes.txt"));
    EXPECT_EQ(read_file(dir_ / "notes.txt"), "lower n");
    EXPECT_EQ(printed("MOVED"), "upper N");
}

// All four arguments lead to p.txt, ./P.TXT because no file has that exact case. Repeating the
// same file is no error, so the status is 0, unlike two different files that compete for one
// stored name.
TEST_F(HostTree, OneFileGivenSeveralWaysIsStoredOnce) {
    make("p.txt", "p");
    const RunResult r = vak({"a", "ARC", "p.txt", "*.txt", "./P.TXT", ".//p.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string l = vak({"l", "ARC"}).out;
    EXPECT_TRUE(contains(l, "    1 files.")) << l;
    EXPECT_FALSE(contains(l, "./")) << l;
}

TEST_F(HostTree, ThousandsOfNamesAndAHundredSkipPatternsInOneRun) {
    for (int i = 0; i < 5000; ++i) make("d/f" + std::to_string(i) + ".txt", std::to_string(i));
    std::vector<std::string> args = {"a", "-s", "-z1"};
    // The patterns name f0, f50 and so on up to f4950. Each must skip exactly one file, so f50
    // must not take f500 with it, and 5000 - 100 = 4900 remain.
    for (int i = 0; i < 100; ++i) args.push_back("-xd/f" + std::to_string(i * 50) + ".txt");
    args.push_back("ARC");
    args.push_back("d/*.*");
    const RunResult r = vak(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string l = vak({"l", "ARC"}).out;
    EXPECT_TRUE(contains(l, " 4900 files.")) << l.substr(l.size() - 200);
    // The listing pads the name to eight columns before the extension, so this text can match F50
    // but not F500.
    EXPECT_FALSE(contains(l, " F50     .TXT")) << "skipped";
    EXPECT_TRUE(contains(l, " F4999   .TXT"));
}

// Each run mixes one bad argument or name with good.txt. It must report the bad one, end with 28
// and still store good.txt.
TEST_F(HostTree, EveryFailureGivesANonZeroStatusAndTheRunGoesOn) {
    make("good.txt", "good");
    // The link's target does not exist, so the name is found in the directory but opening it
    // fails.
    ASSERT_EQ(symlink("nowhere", (dir_ / "dangling.txt").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so the program has to
    // recognise it before opening it.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir_ / "sock";
    // sun_path is a small fixed array. Requiring a strictly shorter path leaves room for the
    // closing zero, which the zero-initialised addr already holds.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // bind is what creates the socket's name in the directory; no connection is ever made.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The hex escape ends at the point, since that is no hex digit, so the name is "a", three
    // bytes outside ASCII and ".txt".
    make("a\xE6\xBC\xA2.txt", "no DOS name");

    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        // The DOS line, then the name as typed and the host's reason.
        {{"a", "ARC", "missing.txt", "good.txt"}, "ADD: Can't open MISSING.TXT! (missing.txt: No such file or directory)\n"},
        {{"a", "-k", "ARC", "missing.txt", "good.txt"},
         "ADD: Can't open MISSING.TXT! (missing.txt: No such file or directory)\n"},
        {{"a", "ARC", "dangling.txt", "good.txt"}, "ADD: Can't open DANGLING.TXT! (dangling.txt: No such file or directory)\n"},
        {{"a", "ARC", "fifo", "good.txt"}, "ADD: Can't store FIFO: not a plain file or directory!\n"},
        {{"a", "ARC", "sock", "good.txt"}, "ADD: Can't store SOCK: not a plain file or directory!\n"},
        {{"a", "-m1", "ARC", "/dev/null", "good.txt"}, "ADD: Can't store /DEV/NULL: not a plain file or directory!\n"},
        {{"a", "-s", "ARC", "missing.txt", "good.txt"},
         "ADD: Can't open MISSING.TXT! (missing.txt: No such file in the directories searched)\n"},
        {{"a", "ARC", "*.txt"}, "name cannot be written as a DOS name"},
        {{"a", "ARC", "@missing.lst", "good.txt"}, "Can't open list file missing.lst! (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        // Removing the previous archive makes sure that the GOOD.TXT checked below was stored by
        // this run.
        std::remove((dir_ / "ARC.VAK").c_str());
        RunOptions options = in_dir(dir_.path());
        options.timeout_seconds = 20;  // a FIFO must never be waited on
        const RunResult r = run_vak(c.args, options);
        EXPECT_EQ(r.status, 28) << c.args[c.args.size() - 2] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(printed("ARC", "GOOD.TXT"), "good") << "the rest of the run went on";
    }
    close(sock);

    // A list file that cannot be opened selects nothing, not everything.
    const RunResult x = vak({"x", "-o1", "ARC", "@missing.lst"});
    // ARC is still the archive of the last case above and holds GOOD.TXT, so there is something to
    // extract if the missing list were taken as no selection at all.
    EXPECT_EQ(x.status, 28) << x.err;
    EXPECT_TRUE(contains(x.err, "Can't open list file missing.lst! (No such file or directory)\n")) << x.err;
    EXPECT_FALSE(contains(x.out + x.err, "GOOD.TXT")) << "nothing extracted";
}

TEST_F(HostTree, SkipPatternsApplyWhateverTheCaseTyped) {
    make("src/x.c", "x");
    make("src/sub/y.c", "y");
    // The files on disk are in lower case; the patterns try lower, upper and mixed case, the last
    // without a wildcard.
    for (const char* skip : {"-xsrc/sub/*.*", "-xSRC/SUB/*.*", "-xSrc/Sub/Y.C"}) {
        std::remove((dir_ / "ARC.VAK").c_str());
        const RunResult r = vak({"a", "-s", skip, "ARC", "src/*.*"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string l = vak({"l", "ARC"}).out;
        // The count shows that one file was left out, and the next check shows that it was y.c and
        // not x.c.
        EXPECT_TRUE(contains(l, "    1 files.")) << skip << "\n" << l;
        EXPECT_FALSE(contains(l, " Y       .C")) << skip;
    }
}

TEST_F(HostTree, StoredNamesLoseWhatXWouldRefuse) {
    make("up.txt", "up");
    make("work/sub/in.txt", "in");
    make("work/sub/in2.txt", "in2");
    // From work, the first two arguments are the same up.txt and both reduce to UP.TXT. The last
    // loses "sub/../" and keeps SUB/IN2.TXT.
    const RunResult r = vak({"a", "ARC", "../up.txt", "sub/../../up.txt", "sub/in.txt", "sub/../sub/in2.txt"}, "work");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Removing leading ../ from stored names\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Removing leading SUB/../ from stored names\n")) << r.err;
    // Equal first and last positions mean that the notice appears a single time.
    EXPECT_EQ(r.err.find("Removing leading ../"), r.err.rfind("Removing leading ../")) << "once\n" << r.err;
    const std::string l = vak({"v", "ARC"}, "work").out;
    EXPECT_TRUE(contains(l, "    3 files.")) << "up.txt once, under UP.TXT\n" << l;
    // The line breaks on both sides demand the whole name on its line, so a leftover such as
    // ../UP.TXT would not pass.
    EXPECT_TRUE(contains(l, "\nUP.TXT\n") && contains(l, "\nSUB/IN.TXT\n") && contains(l, "\nSUB/IN2.TXT\n")) << l;
    fs::create_directories(dir_ / "out");
    // Extracting with status 0 is the real proof that x accepts the shortened names.
    EXPECT_EQ(vak({"x", "../work/ARC"}, "out").status, 0);
    EXPECT_EQ(read_file(dir_ / "out/UP.TXT"), "up");
}

TEST_F(HostTree, ADirectoryArgumentStandsForItsFiles) {
    make("src/a.c", "a");
    make("src/lib/b.c", "b");
    // A name between line breaks stands for that entry alone: "\nSRC\n" is the directory itself,
    // not a file under it. Plain src takes only the files directly inside, with or without a final
    // slash; -s adds those of subdirectories, and -S the directories as entries too.
    struct Case { std::vector<std::string> args; std::vector<std::string> listed, absent; };
    const Case cases[] = {
        {{"a", "ARC", "src"}, {"\nSRC/A.C\n"}, {"B.C", "\nSRC\n"}},
        {{"a", "ARC", "src/"}, {"\nSRC/A.C\n"}, {"B.C", "\nSRC\n"}},
        {{"a", "-s", "ARC", "src"}, {"\nSRC/A.C\n", "\nSRC/LIB/B.C\n"}, {"\nSRC\n"}},
        {{"a", "-S", "ARC", "src"}, {"\nSRC/A.C\n", "\nSRC/LIB/B.C\n", "\nSRC\n", "\nSRC/LIB\n"}, {}},
    };
    for (const Case& c : cases) {
        std::remove((dir_ / "ARC.VAK").c_str());
        const RunResult r = vak(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << "\n" << r.err;
        const std::string l = vak({"v", "-s", "ARC"}).out;
        for (const std::string& n : c.listed) EXPECT_TRUE(contains(l, n)) << c.args[1] << " " << n << "\n" << l;
        for (const std::string& n : c.absent) EXPECT_FALSE(contains(l, n)) << c.args[1] << " " << n;
    }
}

TEST_F(HostTree, TheCodePageWarningNamesOnlySelectedNamesOnce) {
    make("a\xE6\xBC\xA2.txt", "txt");
    make("b\xE6\xBC\xA2.c", "c");
    make("plain.txt", "p");
    // Both patterns select the same files whatever their case, so a warning given per pattern
    // would appear twice. The .c file matches neither and must not be mentioned.
    const RunResult r = vak({"a", "-s", "ARC", "*.TXT", "*.txt"});
    // plain.txt can be stored, yet the skipped name alone is enough to make the status 28.
    EXPECT_EQ(r.status, 28) << r.err;
    const std::string warning = "Skipping a\xE6\xBC\xA2.txt: name cannot be written as a DOS name";
    const std::size_t first = r.err.find(warning);
    EXPECT_NE(first, std::string::npos) << r.err;
    // Searching again from one past the first match finds any second copy of the warning.
    EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << "once only\n" << r.err;
    EXPECT_FALSE(contains(r.err, "b\xE6\xBC\xA2.c")) << "not selected by the pattern\n" << r.err;
}
