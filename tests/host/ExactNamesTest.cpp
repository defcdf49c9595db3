// Proves, with the real archiver, that -k keeps exact host names exact
// wherever they go: the stored host path of every path mode keeps the case
// and the characters of each component (the current directory's too, and
// never gets a drive), the archive-bit switches work on the exact host
// files (never through a link), the listing pads multi-byte names by the
// columns a terminal shows and keeps its figures in their columns for
// names beyond 8.3, the result lines of a and u name the exact host file,
// the CRC lines of x and e show the exact host path, backslashes and all,
// a long exact path comes back whole wherever its block stands in the
// archive, a name typed with characters outside code
// page 437 takes that file, not every name its '?' forms would match, and
// of two names that differ only in case a name typed exactly selects its
// own entry or file, wherever the other one stands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : path;
}

// The DOS archive bit of a file as stored beside it; without the stored
// value every plain file has it.
bool archive_bit(const std::string& path) {
    char text[16] = {};
    const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    return n <= 0 || (std::strtoul(text, nullptr, 16) & 0x20) != 0;
}

bool xattrs_supported(const std::string& path) {
    return setxattr(path.c_str(), "user.vak-probe", "1", 1, 0) == 0 && removexattr(path.c_str(), "user.vak-probe") == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ExactNames : public ::testing::Test {
protected:
    RunResult vak(const std::vector<std::string>& args, const std::string& sub = "") {
        return run_vak(args, in_dir(sub.empty() ? root : root + "/" + sub));
    }
    void make(const std::string& name, const std::string& text) {
        for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
            mkdir((root + "/" + name.substr(0, at)).c_str(), 0755);
        write_file(root + "/" + name, text);
    }
    ScratchDir dir;
    const std::string root = real_path(dir.path());  // as getcwd gives it
};

// Guards the stored host path against the DOS layer's forms: the full
// path once took the current directory in upper case (and with -p4 a
// drive that x then made as a directory), and the DOS switch character's
// separator once left the first directory on the host path of -p1.
TEST_F(ExactNames, EveryPathModeStoresTheHostPathAsTheHostNamesIt) {
    make("MyDir/Sub/Notes.txt", "notes\n");
    make("\xE6\x97\xA5\xE6\x9C\xAC/Ab.txt", "in a directory without a DOS name\n");
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";
    struct Case {
        std::string cwd;
        std::vector<std::string> add;  // switches and file
        std::string host, dos;         // the stored names
    };
    const Case cases[] = {
        {"MyDir", {"-k", "-p0", "Sub/Notes.txt"}, "Sub/Notes.txt", "SUB/NOTES.TXT"},
        {"MyDir", {"-k", "-p1", "Sub/Notes.txt"}, "Notes.txt", "NOTES.TXT"},
        {"MyDir", {"/k", "/p1", "Sub\\Notes.txt"}, "Notes.txt", "NOTES.TXT"},
        {"MyDir", {"-k", "-p2", "Sub/Notes.txt"}, root + "/MyDir/Sub/Notes.txt", upper(root) + "/MYDIR/SUB/NOTES.TXT"},
        {"MyDir", {"-k", "-p2", "../MyDir/./Sub/Notes.txt"}, root + "/MyDir/Sub/Notes.txt",
         upper(root) + "/MYDIR/SUB/NOTES.TXT"},
        {"MyDir", {"-k", "-p3", "Sub/Notes.txt"}, "Notes.txt", "NOTES.TXT"},
        {"MyDir", {"-k", "-p4", "Sub/Notes.txt"}, root + "/MyDir/Sub/Notes.txt",
         "C:" + upper(root) + "/MYDIR/SUB/NOTES.TXT"},
        {"MyDir", {"-k", "../MyDir/Sub/Notes.txt"}, "MyDir/Sub/Notes.txt", "MYDIR/SUB/NOTES.TXT"},
        {cjk, {"-k", "-p2", "Ab.txt"}, root + "/" + cjk + "/Ab.txt", upper(root) + "/__/AB.TXT"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string archive = root + "/arc" + std::to_string(++n);
        const std::string sw = c.add[0].substr(0, 1);
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), c.add.begin(), c.add.end() - 1);
        args.push_back(archive);
        args.push_back(c.add.back());
        const RunResult a = vak(args, c.cwd);
        ASSERT_EQ(a.status, 0) << archive << "\n" << a.err;
        const std::string listed = vak({"lb", sw + "k", archive}).out;
        EXPECT_TRUE(contains(listed, " " + c.host + "\n")) << archive << "\n" << listed;
        const std::string dos = vak({"lb", sw + "k0", archive}).out;
        EXPECT_TRUE(contains(dos, " " + c.dos + "\n")) << archive << "\n" << dos;
        const std::string out = "out" + std::to_string(n);
        mkdir((root + "/" + out).c_str(), 0755);
        const RunResult x = vak({"x", archive, out + "/"});
        ASSERT_EQ(x.status, 0) << archive << "\n" << x.err;
        const std::string made = root + "/" + out + "/" + c.host.substr(c.host[0] == '/' ? 1 : 0);
        EXPECT_TRUE(file_exists(made)) << archive << ": " << made;
    }
}

// Guards the archive-bit switches with -k: they once went through the DOS
// names and failed ("attribute not modified!") on names outside code page
// 437, and followed a link to its target.
TEST_F(ExactNames, ArchiveBitSwitchesWorkOnTheExactHostFiles) {
    const std::vector<std::string> names = {"na\xC3\xAFve\xE2\x80\x93r\xC3\xA9sum\xC3\xA9.txt",
                                            "\xE6\x97\xA5\xE6\x9C\xAC.txt", "Notes.txt", "notes.txt"};
    for (const std::string& name : names) make("t/" + name, name);
    if (!xattrs_supported(root + "/t/Notes.txt")) GTEST_SKIP() << "no user extended attributes here";
    const auto set_bits = [&](const std::vector<bool>& bits) {
        for (std::size_t i = 0; i < names.size(); ++i)
            setxattr((root + "/t/" + names[i]).c_str(), "user.DOSATTRIB", bits[i] ? "0x20" : "0x0", bits[i] ? 4 : 3, 0);
    };
    struct Case {
        std::string sw;
        std::vector<bool> before, archived, after;
    };
    const Case cases[] = {
        {"-a?0", {true, true, true, true}, {true, true, true, true}, {false, false, false, false}},
        {"-a?1", {false, false, false, false}, {true, true, true, true}, {true, true, true, true}},
        {"-a10", {true, false, true, false}, {true, false, true, false}, {false, false, false, false}},
        {"-a01", {true, false, true, false}, {false, true, false, true}, {true, true, true, true}},
    };
    int n = 0;
    for (const Case& c : cases) {
        set_bits(c.before);
        const std::string archive = root + "/bits" + std::to_string(++n);
        const RunResult a = vak({"a", "-k", c.sw, archive, "*.*"}, "t");
        EXPECT_EQ(a.status, 0) << c.sw << "\n" << a.err;
        EXPECT_FALSE(contains(a.err, "not modified")) << c.sw << "\n" << a.err;
        const std::string listed = vak({"lb", "-k", archive}).out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(contains(listed, " " + names[i] + "\n"), c.archived[i]) << c.sw << " " << names[i];
            EXPECT_EQ(archive_bit(root + "/t/" + names[i]), c.after[i]) << c.sw << " " << names[i];
        }
    }

    // A link has no bits of its own: the update passes it over and never
    // touches its target.
    make("outside.txt", "the link's target\n");
    ASSERT_EQ(symlink("../outside.txt", (root + "/t/lnk").c_str()), 0);
    for (const char* sw : {"-a?1", "-a?0"}) {
        const bool before = sw[3] == '0';
        setxattr((root + "/outside.txt").c_str(), "user.DOSATTRIB", before ? "0x20" : "0x0", before ? 4 : 3, 0);
        const RunResult r = vak({"a", "-k", sw, root + (before ? "/sunk" : "/raised"), "lnk"}, "t");
        EXPECT_EQ(r.status, 0) << sw << "\n" << r.err;
        EXPECT_EQ(archive_bit(root + "/outside.txt"), before) << sw << " went through the link";
    }
}

// Guards the listing of exact names: its columns were padded by bytes, so
// every multi-byte character pushed the rest of its line one column right.
// Each line here is what a terminal shows in the columns of an ASCII one
// (wide characters take two, a combining accent none).
TEST_F(ExactNames, ListingColumnsLineUpWithMultiByteNames) {
    const std::string long_dir = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE9\x95\xB7\xE3\x81\x84"
                                 "\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAE\xE3\x83\x87\xE3\x82\xA3\xE3\x83\xAC"
                                 "\xE3\x82\xAF\xE3\x83\x88\xE3\x83\xAA\xE3\x81\xA7\xE3\x81\x99";  // 17 wide
    const std::string inner = "\xE3\x82\x82\xE3\x81\x86\xE4\xB8\x80\xE3\x81\xA4\xE3\x81\xAE\xE9\x95\xB7"
                              "\xE3\x81\x84\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAE\xE3\x83\x87\xE3\x82\xA3"
                              "\xE3\x83\xAC\xE3\x82\xAF\xE3\x83\x88\xE3\x83\xAAx";  // 16 wide and an x
    make("t/ab.txt", "1");
    make("t/na\xC3\xAFve.c", "1");
    make("t/\xE6\x97\xA5\xE6\x9C\xAC.txt", "1");
    make("t/e\xCC\x81te.md", "1");
    make("t/D\xC3\xAFr/" + long_dir + "/" + inner + "/f", "1");
    ASSERT_EQ(vak({"a", "-k", "-s", "-S", "arc", "t"}).status, 0);
    const std::string size = std::string(10, ' ') + "1" + std::string(10, ' ') + "1";
    struct Case {
        std::string prefix;  // what the line begins with
    };
    const Case cases[] = {
        {"  ab      .txt" + size},
        {"  na\xC3\xAFve   .c  " + size},
        {"  \xE6\x97\xA5\xE6\x9C\xAC    .txt" + size},
        {"  e\xCC\x81te     .md " + size},
        {"  f" + std::string(11, ' ') + size},
        {"  t/D\xC3\xAFr" + std::string(35, ' ') + " "},
        // Cut between characters to 36 columns after the points, and one
        // space more to fill the column.
        {"  ...\xE3\x81\x99/" + inner + " " + " "},
    };
    const std::vector<std::string> lines = lines_of(vak({"l", "-k", "-s", "arc"}).out);
    for (const Case& c : cases) {
        bool found = false;
        for (const std::string& line : lines) found = found || line.rfind(c.prefix, 0) == 0;
        EXPECT_TRUE(found) << "no line begins with [" << c.prefix << "]\n" << vak({"l", "-k", "-s", "arc"}).out;
    }
}

// Guards the short listing of exact names beyond 8.3: a base longer than
// 8 columns or an extension longer than 4 pushed the figures out of line.
// Such a name takes the 12 name columns whole, or, longer still, a line
// of its own, with the figures on the next line under their headings.
TEST_F(ExactNames, ListingKeepsTheColumnsForNamesBeyondEightDotThree) {
    const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 6 columns
    make("n/jquery.min.js", "1");
    make("n/Notes.text", "1");
    make("n/" + wide + ".html", "1");
    make("n/" + wide + "xyz.txt", "1");
    make("n/ab.txt", "1");
    ASSERT_EQ(vak({"a", "-k", "arc", "n/*.*"}).status, 0);
    const std::string figures = std::string(10, ' ') + "1" + std::string(10, ' ') + "1";
    const std::string under = std::string(14, ' ') + figures;
    struct Case {
        std::string line, next;  // a line and the start of the one after it
    };
    const Case cases[] = {
        {"  jquery.min.js", under},
        {"  Notes.text  " + figures, ""},
        {"  " + wide + ".html " + figures, ""},  // 11 columns of 12
        {"  " + wide + "xyz.txt", under},        // 13 columns
        {"  ab      .txt" + figures, ""},
    };
    const std::string out = vak({"l", "-k", "arc"}).out;
    const std::vector<std::string> lines = lines_of(out);
    for (const Case& c : cases) {
        bool found = false;
        for (std::size_t i = 0; i + 1 < lines.size() && !found; ++i) {
            const bool starts = c.next.empty() ? lines[i].rfind(c.line, 0) == 0 : lines[i] == c.line;
            found = starts && lines[i + 1].rfind(c.next, 0) == 0;
        }
        EXPECT_TRUE(found) << "no line [" << c.line << "] followed by [" << c.next << "]\n" << out;
    }
}

// Guards the result line of a, u and m with -k: it showed the path in its
// code page form, in capitals and with '?' for what the code page lacks,
// rather than the name the entry gives back. Without -k it stays so.
TEST_F(ExactNames, ResultLinesShowTheExactHostName) {
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";
    make("cc/notes.txt", "one\n");
    make("dd/NOTES.TXT", "two\n");
    make("cc/" + cjk + ".txt", "three\n");
    make("cc/Packs.txt", std::string(4000, 'a'));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // each once on the console
    };
    const Case cases[] = {
        {{"a", "-k", "-p1", "k1", "dd/NOTES.TXT", "cc/notes.txt", "cc/" + cjk + ".txt", "cc/Packs.txt"},
         {"Stored dd/NOTES.TXT\n", "Stored cc/notes.txt\n", "Stored cc/" + cjk + ".txt\n",
          "% vakmured from cc/Packs.txt\n"}},
        {{"a", "-p1", "d1", "cc/notes.txt", "cc/Packs.txt"},
         {"Stored CC/NOTES.TXT\n", "% vakmured from CC/PACKS.TXT\n"}},
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        ASSERT_EQ(r.status, 0) << c.args[3] << "\n" << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.err.find(line), std::string::npos) << c.args[3] << ": no " << line << r.err;
    }
    // Replaced by u: the entry keeps its DOS name NOTES~2.TXT, the line
    // names the host file.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/cc/notes.txt").c_str(), later, 0), 0);
    const RunResult u = vak({"u", "-k", "-p1", "k1", "cc/notes.txt"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_NE(u.err.find("Stored cc/notes.txt\n"), std::string::npos) << u.err;
}

// Guards the CRC lines of exact names: a backslash inside a host name was
// shown as '/', e showed only the part after it, and characters outside
// code page 437 were shown as '?'.
TEST_F(ExactNames, CrcLinesShowTheExactHostPath) {
    make("bs/x\\y", "one\n");
    make("bs/\xE6\x97\xA5\xE6\x9C\xAC.txt", "two\n");
    ASSERT_EQ(vak({"a", "-k", "arc", "bs/*.*"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"x", "-k", "arc", "x1/"}, {"CRC ok for x1/bs/x\\y\n", "CRC ok for x1/bs/\xE6\x97\xA5\xE6\x9C\xAC.txt\n"}},
        {{"e", "-k", "arc", "e1/"}, {"CRC ok for e1/x\\y\n", "CRC ok for e1/\xE6\x97\xA5\xE6\x9C\xAC.txt\n"}},
        {{"x", "/k", "arc", "x2\\"}, {"CRC ok for x2\\bs/x\\y\n"}},
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.err, line)) << line << r.err;
    }
    EXPECT_EQ(read_file(root + "/e1/x\\y"), "one\n");
    EXPECT_EQ(read_file(root + "/x2/bs/x\\y"), "one\n");
}

// Guards the look at each entry's host block, which reads it where it
// stands without moving the archive's position: a block longer than the
// first read (a path of over 500 bytes) and one after data larger than
// the read-ahead, with one thread and with workers.
TEST_F(ExactNames, LongExactPathsComeBackWholeWhereverTheirBlocksStand) {
    // Characters outside code page 437 take three bytes each in the exact
    // path and one in the DOS name, which must stay within its bounds.
    std::string wide;
    for (int k = 0; k < 60; ++k) wide += "\xE6\x97\xA5";
    const std::string long_dir = "d" + wide + "/e" + wide + "/";
    const std::string names[] = {"short/small.txt", "short/large.bin", long_dir + "s" + wide + ".txt",
                                 long_dir + "l" + wide + ".bin"};
    const auto text_of = [](const std::string& name) {
        return name.find(".bin") != std::string::npos ? std::string(100000, 'b') + name : "small " + name;
    };
    std::vector<std::string> add = {"a", "-k", "arc"};
    for (const std::string& name : names) {
        make(name, text_of(name));
        add.push_back(name);
    }
    ASSERT_EQ(vak(add).status, 0);
    for (const char* jobs : {"-j1", "-j4"}) {
        const std::string out = std::string("out") + jobs;
        const RunResult r = vak({"x", "-k", jobs, "arc", out + "/"});
        ASSERT_EQ(r.status, 0) << jobs;
        for (std::size_t k = 0; k < std::size(names); ++k)
            EXPECT_TRUE(read_file(root + "/" + out + "/" + names[k]) == text_of(names[k])) << jobs << " file " << k;
    }
}

// Guards typed names with characters outside code page 437: their DOS
// form holds a '?' for each such character, and that once selected every
// name of as many characters (ab.txt for 日本.txt), in adding and in the
// commands that read the archive. A file whose name holds a backslash,
// typed as it is named, was once looked for as a path and not found.
TEST_F(ExactNames, ATypedExactNameTakesThatFileAlone) {
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";
    const std::vector<std::string> all = {"ab.txt",     cjk + ".txt",     "sub/" + cjk + ".txt",
                                          "sub/cd.txt", cjk + "dir/x.c", "x\\y.txt"};
    for (const std::string& name : all) make(name, name);
    struct Case {
        std::vector<std::string> args;  // after "a -k ARCHIVE"
        int status;
        std::vector<std::string> taken;  // every exact name archived
    };
    const Case cases[] = {
        {{cjk + ".txt"}, 0, {cjk + ".txt"}},
        {{"-s", cjk + ".txt"}, 0, {cjk + ".txt", "sub/" + cjk + ".txt"}},
        {{cjk + "dir"}, 0, {cjk + "dir/x.c"}},
        {{"sub/" + cjk + ".txt"}, 0, {"sub/" + cjk + ".txt"}},
        {{"-s", "sub\\" + cjk + ".txt"}, 0, {"sub/" + cjk + ".txt"}},  // a backslash separates as in DOS names
        {{"x\\y.txt"}, 0, {"x\\y.txt"}},  // unless the file's own name holds it
        {{"missing" + cjk + ".txt", "ab.txt"}, 28, {"ab.txt"}},
        {{"??.txt"}, 0, {"ab.txt", cjk + ".txt"}},  // typed wildcards stay wildcards
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string archive = "typed" + std::to_string(++n);
        std::vector<std::string> args = {"a", "-k", archive};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult a = vak(args);
        EXPECT_EQ(a.status, c.status) << archive << "\n" << a.err;
        const std::string listed = vak({"lb", "-k", archive}).out;
        for (const std::string& name : all) {
            const bool wanted = std::find(c.taken.begin(), c.taken.end(), name) != c.taken.end();
            EXPECT_EQ(contains(listed, " " + name + "\n"), wanted) << archive << ": " << name << "\n" << listed;
        }
        if (c.status != 0) {
            EXPECT_TRUE(contains(a.err, "Can't open MISSING__.TXT!")) << a.err;
        }
    }

    // The commands that read the archive select by the exact names too.
    ASSERT_EQ(vak({"a", "-k", "-s", "all", "*.*"}).status, 0);
    struct Read {
        std::vector<std::string> args;
        std::vector<std::string> listed;  // by lb -k afterwards (of all, or of what d left)
    };
    const Read reads[] = {
        {{"lb", "-k", "all", cjk + ".txt"}, {cjk + ".txt", "sub/" + cjk + ".txt"}},
        {{"lb", "-k", "all", "sub/" + cjk + ".txt"}, {"sub/" + cjk + ".txt"}},
        {{"lb", "/k", "all", "sub\\" + cjk + ".txt"}, {"sub/" + cjk + ".txt"}},
        {{"d", "-k", "all", cjk + ".txt"}, {"ab.txt", "sub/cd.txt", cjk + "dir/x.c", "x\\y.txt"}},
    };
    for (const Read& r : reads) {
        const RunResult run = vak(r.args);
        EXPECT_EQ(run.status, 0) << r.args[0] << "\n" << run.err;
        const std::string listed = r.args[0] == "d" ? vak({"lb", "-k", "all"}).out : run.out;
        for (const std::string& name : all) {
            const bool wanted = std::find(r.listed.begin(), r.listed.end(), name) != r.listed.end();
            EXPECT_EQ(contains(listed, " " + name + "\n"), wanted) << r.args[0] << ": " << name << "\n" << listed;
        }
    }
}

// Guards names that differ only in case: the entry whose DOS name the
// typed name matched (the first of the pair, NOTES.TXT; the other is
// NOTES~2.TXT) was taken for an exact name typed for the other one, so p
// printed and d deleted the wrong file; -x skipped the wrong one, or on
// disk both.
TEST_F(ExactNames, ANameTypedExactlySelectsItsOwnCaseOfTwo) {
    make("cc/Notes.txt", "upper\n");
    make("cc/notes.txt", "lower\n");
    make("cc/Other.txt", "other\n");
    ASSERT_EQ(vak({"a", "-k", "arc", "cc"}).status, 0);
    struct Case {
        std::vector<std::string> args;  // after "p -k arc"
        std::string printed;
    };
    const Case prints[] = {
        {{"cc/notes.txt"}, "lower\n"},
        {{"cc/Notes.txt"}, "upper\n"},
        {{"notes.txt"}, "lower\n"},                     // no directory part: the last component
        {{"cc\\notes.txt"}, "lower\n"},                // a backslash separates
        {{"cc/NOTES.TXT"}, "upper\n"},                  // none exact: the DOS name decides, as before
        {{"cc/other.txt"}, "other\n"},                  // none exact: the case does not matter
        {{"cc/notes.txt", "cc/Notes.txt"}, "upper\nlower\n"},
        {{"-xcc/notes.txt", "cc/*.*"}, "upper\nother\n"},
        {{"-xcc/Notes.txt", "cc/*.*"}, "lower\nother\n"},
        {{"-xcc/OTHER.TXT", "cc/*.*"}, "upper\nlower\n"},
    };
    for (const Case& c : prints) {
        std::vector<std::string> args = {"p", "-k", "arc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = vak(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, c.printed) << c.args[0];
    }

    // The other commands that read the archive. Without -k a name is a DOS
    // name, CC/NOTES.TXT, which is the first of the pair's (x still writes
    // it under its exact name).
    const std::string dest = root + "/out/";
    const RunResult t = vak({"t", "-k", "arc", "cc/notes.txt"});
    EXPECT_TRUE(contains(t.out + t.err, "CRC ok for CC/NOTES~2.TXT\n")) << t.out << t.err;
    EXPECT_FALSE(contains(t.out + t.err, "CC/NOTES.TXT")) << t.out << t.err;
    const std::string listed = vak({"lb", "-k", "arc", "cc/notes.txt"}).out;
    EXPECT_TRUE(contains(listed, " cc/notes.txt\n")) << listed;
    EXPECT_FALSE(contains(listed, "Notes.txt")) << listed;
    struct Extraction {
        std::vector<std::string> args;
        std::string written, text, absent;  // below dest
    };
    const Extraction extractions[] = {
        {{"x", "-k", "arc", "cc/notes.txt", dest}, "cc/notes.txt", "lower\n", "cc/Notes.txt"},
        {{"e", "-k", "arc", "notes.txt", dest}, "notes.txt", "lower\n", "Notes.txt"},
        {{"x", "-k", "arc", "cc/Notes.txt", dest}, "cc/Notes.txt", "upper\n", "cc/notes.txt"},
        {{"x", "arc", "cc/notes.txt", dest}, "cc/Notes.txt", "upper\n", "cc/notes.txt"},
    };
    for (const Extraction& x : extractions) {
        std::system(("rm -rf '" + dest + "'").c_str());
        const RunResult r = vak(x.args);
        EXPECT_EQ(r.status, 0) << x.args[0] << x.args[1] << "\n" << r.err;
        EXPECT_EQ(read_file(dest + x.written), x.text) << x.args[0] << x.args[1] << x.args[3];
        EXPECT_FALSE(file_exists(dest + x.absent)) << x.args[0] << x.args[1] << x.args[3];
    }
    ASSERT_EQ(std::system(("cp '" + root + "/arc.vak' '" + root + "/del.vak'").c_str()), 0);
    ASSERT_EQ(vak({"d", "-k", "del", "cc/notes.txt"}).status, 0);
    EXPECT_EQ(vak({"p", "-k", "del"}).out, "upper\nother\n");

    // Adding: a skip pattern typed exactly leaves out that file alone; one
    // that names neither exactly, the first of them, as a lookup would.
    struct Skip {
        std::string skip;
        std::string printed;  // of everything stored
    };
    const Skip skips[] = {
        {"-xcc/notes.txt", "upper\nother\n"},
        {"-xcc/Notes.txt", "lower\nother\n"},
        {"-xcc/NOTES.TXT", "lower\nother\n"},
        {"-xcc/*.txt", ""},
    };
    for (const Skip& c : skips) {
        std::remove((root + "/skip.vak").c_str());
        const RunResult a = vak({"a", "-k", c.skip, "skip", "cc"});
        EXPECT_EQ(vak({"p", "-k", "skip"}).out, c.printed) << c.skip << "\n" << a.out << a.err;
    }
}

// Guards the list-file mode (-z6), which wrote only each file's host path
// to its list and made the stored name of it again: keeping host
// attributes, a name without a code page 437 form was stored as its UTF-8
// bytes instead of its DOS name.
TEST_F(ExactNames, TheListFileModeStoresTheDosNamesOfExactNames) {
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";
    make(cjk + ".txt", "cjk");
    make("Notes.txt", "upper");
    make("notes.txt", "lower");
    const RunResult a = vak({"a", "-k", "-z6", "arc", cjk + ".txt", "*.txt"});
    EXPECT_EQ(a.status, 0) << a.err;
    const std::string dos = vak({"lb", "-k0", "arc"}).out;
    for (const char* name : {" __.TXT\n", " NOTES.TXT\n", " NOTES~2.TXT\n"}) EXPECT_TRUE(contains(dos, name)) << name << dos;
    EXPECT_FALSE(contains(dos, "\xC2")) << dos;  // no UTF-8 bytes taken for code page 437 ones
    EXPECT_EQ(vak({"p", "-k", "arc", cjk + ".txt"}).out, "cjk");
    EXPECT_EQ(vak({"p", "-k", "arc", "notes.txt"}).out, "lower");
}

}  // namespace
