// Proves with the real program that the Linux forms of the command line
// work beside the DOS ones: absolute paths are no switch groups (while
// "/s", "/x*.BAK" stay switches, and a refused "/" group says how a path
// is written), a -w apart from its directory is refused rather than the
// directory taken for the archive, the archive's own file is named as
// typed with the default extension in its case (and announced as the file
// system spells it), only the usage text's
// command words are taken,
// an unmatched wildcard archive name is never created; that a log of
// standard output and the console reads in screen order with messages on
// lines of their own; that the comment command names a missing source
// and, on a terminal, says how typed text ends and stops at Ctrl-C; and
// that a list of names ended by NUL bytes, as find -print0 writes it,
// comes whole from a file or from standard input ("@-"); and that "--"
// ends the switches, so that names beginning with - or / can be given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommandLineForms : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "F.TXT", "file");
        write_file(dir_ / "G.BAK", "backup copy");
        ASSERT_EQ(mkdir((dir_ / "srv").c_str(), 0755), 0);
    }
    RunResult vak(const std::vector<std::string>& args, RunOptions options = {}) {
        options.cwd = dir_.path();
        return run_vak(args, options);
    }
    // The absolute path of a name in the scratch directory.
    std::string abs(const std::string& name) const { return dir_ / name; }
    bool exists(const std::string& name) const { return file_exists(dir_ / name); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(CommandLineForms, ArgumentForms) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::function<bool(const RunResult&)> holds;
        const char* what;
    };
    const auto made = [this](const char* name) { return [this, name](const RunResult&) { return exists(name); }; };
    const auto says = [](const char* text) { return [text](const RunResult& r) { return contains(r.out + r.err, text); }; };
    const Case cases[] = {
        // Absolute paths, and the DOS switch groups that begin with '/'.
        {{"a", abs("srv/arc.vak"), abs("F.TXT")}, 0, made("srv/arc.vak"), "absolute archive and file"},
        {{"t", abs("srv/arc.vak")}, 0, says("CRC ok"), "absolute archive to test"},
        {{"x", abs("srv/arc.vak"), abs("out") + "/"}, 0, says("CRC ok for /"), "absolute destination"},
        {{"a", "/s", "DOS", "/x*.BAK", "*.*"}, 0,
         [this](const RunResult& r) { return !contains(r.err + r.out, "G.BAK") && exists("DOS.VAK"); },
         "/s and /x*.BAK stay switches"},
        {{"l", "DOS", "/j"}, 22, says("/j taken as switches; a path is written C:/j"), "a refused / group"},
        // A work directory given apart from its switch is no archive name.
        {{"a", "-w", "srv", abs("srv/arc.vak"), "F.TXT"}, 22,
         [this](const RunResult& r) { return contains(r.err, "as -w/tmp") && !exists("srv.vak"); },
         "-w with its directory apart"},
        {{"a", "-wsrv", "WORKED", "F.TXT"}, 0, made("WORKED.VAK"), "-w with its directory"},
        // The archive's own name as typed; the extension follows its case.
        {{"a", "mybackup.vak", "F.TXT"}, 0, made("mybackup.vak"), "name as typed"},
        {{"a", "backup", "F.TXT"}, 0, made("backup.vak"), "lower case gets .vak"},
        {{"a", "Upper", "F.TXT"}, 0, made("Upper.VAK"), "upper case gets .VAK"},
        {{"lb", "MYBACKUP"}, 0, says(" F.TXT\n"), "an existing archive whatever its case"},
        {{"lb", "MYBACKUP"}, 0, says("Processing mybackup.vak.\n"), "announced as the file is named"},
        {{"lb", "MYBACK*"}, 0, says("Processing mybackup.vak.\n"), "a wildcard's archive announced so too"},
        // Command words are exact.
        {{"create", "NEW", "F.TXT"}, 1, [this](const RunResult& r) { return contains(r.out, "Syntax:") && !exists("NEW.VAK"); },
         "create is no command"},
        {{"extract", "backup"}, 1, says("Syntax:"), "extract is no command"},
        {{"LB", "backup"}, 0, says("F.TXT"), "either case"},
        // A wildcard name that matches nothing is never created.
        {{"a", "NEW*", "F.TXT"}, 11, [this](const RunResult&) { return !exists("NEW*.VAK") && !exists("new*.vak"); },
         "writing with an unmatched pattern"},
        {{"l", "NEW*"}, 7, says("Can't open"), "reading with an unmatched pattern"},
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_TRUE(c.holds(r)) << c.what << "\n" << r.out << r.err;
    }
    EXPECT_FALSE(exists("MYBACKUP.VAK")) << "no upper-cased twin";
    EXPECT_FALSE(exists("BACKUP.VAK"));
}

// "--" was refused as an unknown switch (and with / as the switch
// character taken as a file name): now every argument after it is a name,
// or the archive when none came before, whatever it begins with, in every
// archive of a wildcard run; the switches before it are taken, a second
// "--" is a name, and it is no name itself.
TEST_F(CommandLineForms, DoubleDashEndsTheSwitches) {
    write_file(dir_ / "-f.txt", "dash");
    write_file(dir_ / "-m1", "like a switch");
    write_file(dir_ / "--", "two dashes");
    write_file(dir_ / "-note", "the comment");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> then;  // a command run afterwards, whose output is checked
        std::vector<std::string> shown, not_shown;
        const char* what;
    };
    const Case cases[] = {
        {{"a", "ARC", "--", "-f.txt", "-m1"}, 0, {"lb", "ARC"}, {" -F.TXT\n", " -M1\n"}, {}, "names beginning with -"},
        {{"a", "-x*.BAK", "TWO", "F.TXT", "*.BAK", "--", "--"}, 0, {"lb", "TWO"}, {" F.TXT\n", " --\n"}, {"G.BAK"},
         "a switch before it taken, a second -- a name"},
        {{"a", "--", "-arc", "-f.txt"}, 0, {"lb", "--", "-arc"}, {" -F.TXT\n", "    1 files."}, {}, "the archive after it"},
        {{"l", "ARC", "--", "-M1"}, 0, {}, {"  -M1 "}, {"-F.TXT"}, "selecting by such a name"},
        {{"l", "AR*", "--", "-M1"}, 0, {}, {"Processing ARC.VAK.", "  -M1 "}, {"-F.TXT"}, "every archive of a wildcard run"},
        {{"l", "ARC", "--", "--json"}, 128, {}, {"No match found!"}, {"{\""}, "a long switch after it is a name"},
        {{"l", "/p0", "ARC", "--", "/j"}, 128, {}, {"0 files."}, {"taken as switches"}, "so is a / group"},
        {{"c", "ARC", "--", "-note"}, 0, {"l", "ARC"}, {"the comment"}, {}, "the comment's source"},
        {{"d", "ARC", "--"}, 1, {}, {"Syntax:"}, {}, "no names: d asks for some"},
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        const RunResult shown = c.then.empty() ? r : vak(c.then);
        for (const std::string& text : c.shown) EXPECT_TRUE(contains(shown.out + shown.err, text)) << c.what << ": " << text << "\n" << shown.out << shown.err;
        for (const std::string& text : c.not_shown) EXPECT_FALSE(contains(shown.out + shown.err, text)) << c.what << ": " << text << "\n" << shown.out << shown.err;
    }
    EXPECT_TRUE(exists("-arc.vak"));
}

// Guards the order of a log of both channels: the banner and "Processing"
// before the result lines, as the screen showed them.
TEST_F(CommandLineForms, ALogReadsAsTheScreenDid) {
    ASSERT_EQ(vak({"a", "ARC", "F.TXT", "G.BAK"}).status, 0);
    const RunResult r = run_program("/bin/sh", {"-c", std::string(VAK_BINARY) + " t ARC 2>&1"}, in_dir(dir_.path()));
    EXPECT_EQ(r.status, 0);
    const std::size_t processing = r.out.find("Processing ARC.VAK.\n");
    const std::size_t first_ok = r.out.find("CRC ok for F.TXT\n");
    const std::size_t count = r.out.find("    2 files.");
    ASSERT_NE(processing, std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("vak ", 0), 0u) << r.out;
    EXPECT_LT(processing, first_ok) << r.out;
    EXPECT_LT(first_ok, count) << r.out;
}

TEST_F(CommandLineForms, AWarningWhileScanningStartsItsOwnLine) {
    write_file(dir_ / "SELF.LST", "@SELF.LST\nF.TXT\n");
    const RunResult r = vak({"a", "ARC", "@SELF.LST"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "Scanning...")) << r.err;
    EXPECT_TRUE(contains("\n" + r.err, "\nList file SELF.LST names itself. Skipped\n")) << r.err;
}

TEST_F(CommandLineForms, TheCommentCommandNamesAMissingSourceAndHelpsAtTheKeyboard) {
    const RunResult missing = vak({"c", "ARC"});
    EXPECT_EQ(missing.status, 8);
    EXPECT_TRUE(contains(missing.err, "no comment source; name a text file, or CON for the keyboard")) << missing.err;
    EXPECT_FALSE(exists("ARC.VAK"));

    RunOptions typing;
    typing.use_pty = true;
    typing.stdin_is_pty = true;
    typing.keys = "a line\n\x1a\n";  // Ctrl-Z, then Enter
    typing.timeout_seconds = 20;
    const RunResult typed = vak({"c", "ARC", "CON"}, typing);
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_TRUE(contains(typed.console, "end it with Ctrl-D, or Ctrl-Z then Enter")) << typed.console;
    EXPECT_TRUE(contains(typed.out, "Processing ARC.VAK.")) << typed.out;
    EXPECT_EQ(vak({"t", "ARC"}).status, 128) << "an archive holding only the comment";

    RunOptions interrupted;
    interrupted.use_pty = true;
    interrupted.stdin_is_pty = true;
    interrupted.keys = "half a line\x03";
    interrupted.timeout_seconds = 20;
    const RunResult broken = vak({"c", "NEW", "CON"}, interrupted);
    EXPECT_EQ(broken.status, 24) << broken.err;
    EXPECT_FALSE(exists("NEW.VAK"));
}

// Guards lists ended by NUL bytes: such a list once gave only its first
// name (with "1 files." and status 0), and names in UTF-8 were taken byte
// by byte as code page 437, so that naïve.txt was not found.
TEST_F(CommandLineForms, AListOfNulEndedNamesComesWholeFromAFileOrStandardInput) {
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    write_file(dir_ / "sub/s.c", "s");
    write_file(dir_ / "na\xC3\xAFve.txt", "n");
    write_file(dir_ / "nl\nname.txt", "newline");
    static const char list[] = "F.TXT\0sub/s.c\0na\xC3\xAFve.txt\0";
    const std::string names(list, sizeof list - 1);
    write_file(dir_ / "nul.lst", names);
    RunOptions piped;
    piped.stdin_data = names;
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
    };
    const Case cases[] = {{{"a", "FROMFILE", "@nul.lst"}, {}}, {{"a", "PIPED", "@-"}, piped}};
    for (const Case& c : cases) {
        const RunResult r = vak(c.args, c.options);
        EXPECT_EQ(r.status, 0) << c.args[2] << "\n" << r.err;
        EXPECT_TRUE(contains(r.out, "    3 files.")) << c.args[2] << "\n" << r.out;
        const std::string listed = vak({"lb", c.args[1]}).out;
        for (const char* name : {" F.TXT\n", " SUB/S.C\n", " NAIVE.TXT\n"})  // the DOS upper case of ï is I
            EXPECT_TRUE(contains(listed, name)) << c.args[2] << ": " << name << "\n" << listed;
    }
    // Keeping host attributes, a name may hold a line end; it gets a DOS
    // name of its own and comes back exactly (its line shows the line end
    // masked).
    static const char newline_name[] = "nl\nname.txt\0";
    piped.stdin_data = std::string(newline_name, sizeof newline_name - 1);
    const RunResult k = vak({"a", "-k", "EXACT", "@-"}, piped);
    EXPECT_EQ(k.status, 0) << k.err;
    EXPECT_TRUE(contains(k.out + k.err, "Stored nl?name.txt\n")) << k.out << k.err;
    ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
    EXPECT_EQ(vak({"x", "EXACT", abs("out") + "/"}).status, 0);
    EXPECT_EQ(read_file(dir_ / "out/nl\nname.txt"), "newline");
}
