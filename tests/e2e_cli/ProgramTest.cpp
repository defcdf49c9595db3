// Proves the archiver's command line end to end on the built program: the
// usage text and its status, --help and --version with status 0, the fatal message byte for byte on standard
// error with its status (its bells only where standard error is a
// terminal; an archive that cannot be opened with the system's reason),
// no pause without a terminal, the countdown on a terminal ended by a key
// press that it does not echo, and the time report on the console.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "cli/Switches.h"
#include "tests/support/RunProgram.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "Time: " seconds, a decimal separator, two digits and the line end
// (which the terminal may show with an extra carriage return).
bool is_time_line_at_end(std::string console) {
    while (!console.empty() && (console.back() == '\n' || console.back() == '\r')) console.pop_back();
    const std::size_t at = console.rfind("Time: ");
    if (at == std::string::npos) return false;
    const std::string figure = console.substr(at + 6);
    const std::size_t point = figure.find_first_of(".,");
    return point != std::string::npos && point > 0 && figure.size() == point + 3 &&
           figure.find_first_not_of("0123456789", 0) == point &&
           figure.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

}  // namespace

TEST(Program, UsageText) {
    for (const auto& args : {std::vector<std::string>{}, {"l"}, {"q", "ARC"}, {"mx", "ARC"},
                             {"d", "ARC"}, {"l", "-m1"}}) {
        const RunResult r = run_vak(args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_TRUE(ends_with(r.out, USAGE_TEXT)) << r.out;
        EXPECT_TRUE(r.out.find("(/? for help)\n") != std::string::npos);
    }
    const RunResult help = run_vak({"l", "ARC", "-?"});
    EXPECT_EQ(help.status, 1);
    EXPECT_TRUE(ends_with(help.out, USAGE_TEXT));
}

// A switch typed before the command word is named above the usage text;
// a request for help there, or any other word, gets the usage text alone.
TEST(Program, UsageNamesASwitchBeforeTheCommandWord) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-j3", "t", "ARC"}, "vak: switches go after the command word: -j3\n"},
        {{"/j3", "t", "ARC"}, "vak: switches go after the command word: /j3\n"},
        {{"-s"}, "vak: switches go after the command word: -s\n"},
        {{"-?"}, ""},
        {{"/?"}, ""},
        {{"q", "ARC"}, ""},
        {{"-"}, ""},
    };
    for (const Case& c : cases) {
        const RunResult r = run_vak(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_TRUE(ends_with(r.out, USAGE_TEXT)) << c.args[0] << r.out;
    }
}

// --help (and -h) and --version answer on standard output alone, without
// the banner, with status 0; in a switch group after the archive --help
// shows the same text. -? and /? keep the banner and the usage text with
// status 1, byte for byte.
TEST(Program, HelpAndVersionEndWithStatusZero) {
    const std::string banner_tail = "(/? for help)\n";
    for (const char* ask : {"--help", "-h"}) {
        const RunResult r = run_vak({ask});
        EXPECT_EQ(r.status, 0) << ask;
        EXPECT_EQ(r.err, "") << ask;
        EXPECT_EQ(r.out, help_text()) << ask;
    }
    const RunResult later = run_vak({"l", "ARC", "--help"});
    EXPECT_EQ(later.status, 0);
    EXPECT_TRUE(ends_with(later.out, help_text()));

    const RunResult version = run_vak({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, VERSION_LINE);
    EXPECT_EQ(version.out.rfind(std::string("vak ") + VAK_VERSION + " ", 0), 0u);
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

    for (const char* ask : {"-?", "/?"}) {
        const RunResult usage = run_vak({ask});
        EXPECT_EQ(usage.status, 1) << ask;
        const std::size_t banner_end = usage.out.find(banner_tail);
        ASSERT_NE(banner_end, std::string::npos) << ask;
        EXPECT_EQ(usage.out.substr(banner_end + banner_tail.size()), USAGE_TEXT) << ask;
    }
    // Every line of switches is in the help text the program prints.
    const std::string help = run_vak({"--help"}).out;
    for (const SwitchRow& row : switch_rows())
        EXPECT_NE(help.find(std::string("\n ") + row.form + " "), std::string::npos) << row.form;
}

TEST(Program, UsageTextFirstAndLastLines) {
    const std::string usage = USAGE_TEXT;
    EXPECT_EQ(usage.rfind("Syntax: vak command /|-[options] arcspec [destination directory\\|/] [file ...]\n", 0), 0u);
    EXPECT_TRUE(ends_with(usage, "\n m[0..4]\t\tMethod 0=copy, 1..4 vakmure, 4 are default.\n"));
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 18);
}

TEST(Program, FatalMessagesWithoutATerminal) {
    ScratchDir dir;
    RunOptions in_dir;
    in_dir.cwd = dir.path();
    const RunResult bad_switch = run_vak({"l", "ARC", "-sm7"}, in_dir);
    EXPECT_EQ(bad_switch.status, 22);
    EXPECT_EQ(bad_switch.err, "\nUnknown/illegal switch (sm7)!\n");

    const RunResult combination = run_vak({"a", "ARC", "-p3", "-s", "F"}, in_dir);
    EXPECT_EQ(combination.status, 23);
    EXPECT_EQ(combination.err,
              "\nIllegal combination of switches (combining subdirectories and striping of path)!\n");

    // No terminal: the console falls back to standard error, where no
    // countdown may follow the message.
    const RunResult missing = run_vak({"l", "missing"}, in_dir);
    EXPECT_EQ(missing.status, 7);
    EXPECT_TRUE(ends_with(missing.err, "\nCan't open (missing.vak: No such file or directory)!\n")) << missing.err;

    // A name typed in UTF-8 goes through the code page and is shown as
    // typed.
    const RunResult accented = run_vak({"l", "caf\xC3\xA9"}, in_dir);
    EXPECT_EQ(accented.status, 7);
    EXPECT_TRUE(ends_with(accented.err, "\nCan't open (caf\xC3\xA9.vak: No such file or directory)!\n")) << accented.err;

    // The system's reason, whether the archive is read or to be rewritten.
    write_file(dir / "F", "f");
    ASSERT_EQ(mkdir((dir / "folder.vak").c_str(), 0755), 0);
    for (const char* command : {"l", "d"}) {
        const RunResult folder = run_vak({command, "folder", "F"}, in_dir);
        EXPECT_EQ(folder.status, 7) << command;
        EXPECT_TRUE(ends_with(folder.err, "\nCan't open (folder.vak: Is a directory)!\n")) << folder.err;
    }
}

// An archive name with characters that have no DOS form (CJK, bytes that
// are no UTF-8) is refused: its '?' forms must not select, list or
// rewrite another archive as a wildcard would.
TEST(Program, ArchiveNameWithoutADosFormIsRefused) {
    ScratchDir dir;
    write_file(dir / "x.txt", "x");
    ASSERT_EQ(run_vak({"a", "ab.vak", "x.txt"}, in_dir(dir.path())).status, 0);
    const std::string before = read_file(dir / "ab.vak");
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";  // two characters, as "ab"
    write_file(dir / (cjk + ".vak"), before);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"d", cjk + ".vak", "x.txt"}, 7},
        {{"l", cjk}, 7},
        {{"x", cjk, "out/"}, 7},
        {{"u", cjk + "2.vak", "x.txt"}, 11},
        {{"d", "\xE9\xE9.vak", "x.txt"}, 7},  // Latin-1 bytes
    };
    for (const Case& c : cases) {
        const RunResult r = run_vak(c.args, in_dir(dir.path()));
        EXPECT_EQ(r.status, c.status) << c.args[1] << r.out << r.err;
        EXPECT_NE(r.err.find("the name has characters without a DOS form)!"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Processing ab.vak"), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_file(dir / "ab.vak"), before);
    EXPECT_FALSE(file_exists(dir / "out"));
    // A '?' typed stays a wildcard.
    const RunResult typed = run_vak({"l", "a?.vak"}, in_dir(dir.path()));
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_NE(typed.out.find("Processing ab.vak."), std::string::npos) << typed.out;
}

TEST(Program, CountdownEndsOnAKey) {
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.use_pty = true;
    options.keys.push_back('k');
    options.key_delay_ms = 1500;
    const RunResult r = run_vak({"l", "MISSING"}, options);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "\nCan't open (MISSING.VAK: No such file or directory)!\n");
    EXPECT_NE(r.console.find("\r30"), std::string::npos) << r.console;
    EXPECT_TRUE(ends_with(r.console, "\r  \r")) << r.console;
    EXPECT_EQ(r.console.find("\r25"), std::string::npos) << "the key ended the pause";
    EXPECT_EQ(r.console.find('k'), std::string::npos) << "the key is not echoed: " << r.console;
}

// Where standard error is the terminal the message rings its bells there;
// the key that ends the countdown is not echoed either.
TEST(Program, FatalMessageOnATerminalRingsItsBells) {
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.use_pty = true;
    options.stderr_is_pty = true;
    options.keys.push_back('k');
    options.key_delay_ms = 1500;
    const RunResult r = run_vak({"l", "MISSING"}, options);
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.console.find("Can't open (MISSING.VAK: No such file or directory)!\a\a\a"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("\r25"), std::string::npos) << "the key ended the pause";
    EXPECT_EQ(r.console.find('k'), std::string::npos) << r.console;
}

TEST(Program, TimeReportOnTheConsole) {
    ScratchDir dir;
    write_file(dir / "FILE.TXT", "some text to archive\n");
    RunOptions options;
    options.cwd = dir.path();
    options.use_pty = true;
    const RunResult r = run_vak({"a", "ARC", "FILE.TXT", "-z0"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_time_line_at_end(r.console)) << r.console;
    EXPECT_EQ(r.out.find("Time:"), std::string::npos);
}

namespace {

// Text that packs slowly enough for a key typed after a fraction of a
// second to arrive while the run is still packing.
std::string slow_to_pack_text(std::size_t size) {
    std::string text;
    text.reserve(size);
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        const int length = 2 + int(state >> 28) % 7;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += char('a' + (state >> 24) % 10);
        }
        text += ' ';
    }
    return text;
}

}  // namespace

// A break ends the run with code 24 at once: the message, no countdown,
// no archive and no temporary file left.
TEST(Program, BreakEndsWithoutPause) {
    ScratchDir dir;
    write_file(dir / "BIG.TXT", slow_to_pack_text(32u << 20));
    RunOptions options;
    options.cwd = dir.path();
    options.use_pty = true;
    options.keys.push_back('\x03');
    const RunResult r = run_vak({"a", "ARC", "BIG.TXT"}, options);
    EXPECT_EQ(r.status, 24);
    EXPECT_EQ(r.err, "\nTerminated by user!\n");
    EXPECT_EQ(r.console.find("\r30"), std::string::npos) << r.console;
    EXPECT_FALSE(file_exists(dir / "ARC.VAK"));
    EXPECT_EQ(run_files_in(dir.path()), std::vector<std::string>{});
}
