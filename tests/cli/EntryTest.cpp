// Proves the entry's decisions: the command word, the usage conditions,
// the switch character, the archive name (upper-casing, default extension,
// date macros), the expansion of a wildcard archive name, the time report
// and the exit status; and, with a stand-in driver, that a whole program
// run calls the driver once per archive with the archive argument
// consumed and returns the status the runs add up to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/ProgramSettings.h"
#include "cli/Entry.h"
#include "ops/RunSettings.h"
#include "console/Errors.h"
#include "tests/cli/CommandLine.h"
#include "tests/support/RunProgram.h"

// Table-driven checks call the parsing and naming functions directly, then the InScratch fixture
// runs run_archiver end to end inside a temporary directory. There fake_process stands in for the
// real driver: it records each job in the static calls list and returns entries_per_run, from
// which the exit status follows. The run settings, error_count and envelope_unverified are
// globals, so reset() has to come before a run and before a test plants its own values in them.
// Arguments go in through writable buffers, because parsing empties the ones it consumes.
TEST(CommandWord, Forms) {
    struct Case {
        const char* word;
        char command;
        bool move, brief;
    };
    // Only the words of the usage text, in either case; others name no
    // command.
    const Case cases[] = {
        {"a", 'A', false, false}, {"m", 'U', true, false},  {"mu", 'U', true, false},
        {"MA", 'A', true, false}, {"mx", 0, false, false},  {"am", 'A', true, false},
        {"Um", 'U', true, false}, {"lb", 'L', false, true}, {"lB-junk", 0, false, false},
        {"l", 'L', false, false}, {"xa", 0, false, false},  {"dm", 0, false, false},
        {"q", 0, false, false},   {"", 0, false, false},    {"mab", 0, false, false},
        {"create", 0, false, false}, {"extract", 0, false, false}, {"S", 'S', false, false},
        {"lbx", 0, false, false},
    };
    for (const Case& c : cases) {
        const CommandWord w = parse_command_word(c.word);
        EXPECT_EQ(w.command, c.command) << c.word;
        EXPECT_EQ(w.move_files, c.move) << c.word;
        EXPECT_EQ(w.brief, c.brief) << c.word;
    }
}

TEST(CommandWord, UsageConditions) {
    struct Case {
        std::vector<std::string> args;
        bool usage;
    };
    // A command alone is not enough: "l" with only switches after it still has no archive, and "d"
    // needs a file name besides the archive. An empty or unknown word asks for the usage even when
    // an archive follows.
    const Case cases[] = {
        {{"l"}, true},
        {{"q", "ARC"}, true},
        {{"mx", "ARC"}, true},
        {{"d", "ARC"}, true},
        {{"d", "ARC", "FILE"}, false},
        {{"l", "-m1", "-x"}, true},
        {{"l", "ARC"}, false},
        {{"l", "-m1", "ARC"}, false},
        {{"", "ARC"}, true},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("vak")};
        // The copy gives argv writable characters that outlive the call, as the cases themselves
        // are const. This vector has no closing null pointer, unlike CommandLine, so only the
        // count bounds it.
        std::vector<std::string> texts = c.args;
        for (std::string& t : texts) argv.push_back(t.data());
        const char command = parse_command_word(argv.size() > 1 ? argv[1] : "").command;
        EXPECT_EQ(usage_required(int(argv.size()), argv.data(), command, '-'), c.usage)
            << c.args.size() << " " << c.args[0];
    }
}

TEST(CommandWord, SwitchCharacterChoice) {
    // The first switch after the command word decides: "-m1" stands before "/x", so '-' wins.
    // Passing '?' as the last argument shows that the answer came from the command line.
    CommandLine dash{"l", "ARC", "-m1", "/x"};
    EXPECT_EQ(choose_switch_char(dash.argc(), dash.argv(), '?'), '-');
    CommandLine slash{"l", "ARC", "/m1", "-x"};
    EXPECT_EQ(choose_switch_char(slash.argc(), slash.argv(), '-'), '/');
    // "-l" stands in the command's place and no switch follows, so the expected result is the
    // character passed in.
    CommandLine none{"-l", "ARC"};
    EXPECT_EQ(choose_switch_char(none.argc(), none.argv(), '-'), '-');
}

TEST(ArchiveName, AsTypedWithTheDefaultExtensionInItsCase) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // A dot counts as an extension only in the base name: "a.b/arc" still gets one, while "DATA."
    // and "dir/.hidden" stay as they are. The added extension is lower case for an all-lower-case
    // base name; "Backup" has a capital and gets ".VAK".
    const Case cases[] = {
        {"arc", "arc.vak"},           {"DATA.", "DATA."},
        {"a.b/arc", "a.b/arc.vak"},   {"C:\\X.Y\\NAME", "C:\\X.Y\\NAME.VAK"},
        {"c:arc", "c:arc.vak"},       {"back.zip", "back.zip"},
        {"dir/.hidden", "dir/.hidden"}, {"Backup", "Backup.VAK"},
        {"MY/backup", "MY/backup.vak"},  // the base name's case decides
    };
    for (const Case& c : cases) {
        std::string argument = c.argument;
        EXPECT_EQ(build_archive_name(argument.data()), c.expected);
    }
}

TEST(ArchiveName, DateMacros) {
    const dos::LocalTime march_1994{1994, 3, 7, 14, 5, 0};
    struct Case {
        const char* name;
        dos::LocalTime when;
        const char* expected;
    };
    // Each macro gives two digits, so March becomes "03" and 2005 becomes "05". A '#' without a
    // known letter after it stays: in "##Y" the first is kept and the second expands, giving
    // "#94". The base name begins after the last slash, backslash or drive colon.
    const Case cases[] = {
        {"BACK#Y#M#D.VAK", march_1994, "BACK940307.VAK"},
        {"LOG#H.VAK", march_1994, "LOG14.VAK"},
        {"A#Q.VAK", march_1994, "A#Q.VAK"},
        {"##Y.VAK", march_1994, "#94.VAK"},
        {"X#", march_1994, "X#"},
        {"Y#Y.#D", {2005, 12, 31, 0, 0, 0}, "Y05.31"},
        {"back#y#m#d.vak", march_1994, "back940307.vak"},
        {"D#Y\\N#Y.VAK", march_1994, "D#Y\\N94.VAK"},   // only the base name changes
        {"C:#H/#D.VAK", march_1994, "C:#H/07.VAK"},
        {"C:#H.VAK", march_1994, "C:14.VAK"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        expand_date_macros(name, c.when);
        EXPECT_EQ(name, c.expected) << c.name;
    }
}

// An unverified envelope outranks everything (31), then a run that did nothing (128, even with 3
// errors), then errors (129).
TEST(ExitStatus, Order) {
    EXPECT_EQ(choose_exit_status(true, true, 2), 31);
    EXPECT_EQ(choose_exit_status(true, false, 0), 31);
    EXPECT_EQ(choose_exit_status(false, false, 3), 128);
    EXPECT_EQ(choose_exit_status(false, true, 1), 129);
    EXPECT_EQ(choose_exit_status(false, true, 0), 0);
}

TEST(ExitStatus, TimeReport) {
    // Ticks run at 18.2 a second and the hundredths are cut, not rounded: 225 / 18.2 is 12.362,
    // and 18 / 18.2 is 0.989, shown as 0.98.
    EXPECT_EQ(time_report(225, ','), "Time: 12,36\n");
    EXPECT_EQ(time_report(0, '.'), "Time: 0.00\n");
    EXPECT_EQ(time_report(18, '.'), "Time: 0.98\n");
    // Days of ticks do not overflow the arithmetic.
    EXPECT_EQ(time_report(182u * 100000, '.'), "Time: 1000000.00\n");
}

namespace {

// Runs inside a scratch directory holding two archives, a directory whose
// name matches the same pattern and an unrelated file.
class InScratch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_));
        ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
        write_file("A1.VAK", "x");
        write_file("A2.VAK", "x");
        write_file("B.TXT", "x");
        ASSERT_EQ(mkdir("D.VAK", 0755), 0);
        reset();
    }
    // A fresh program state for the next run.
    static void reset() {
        mutable_run_settings() = RunSettings{};
        error_count = 0;
        envelope_unverified = false;
        calls.clear();
    }
    // The working directory belongs to the whole process, so it is put back here, before scratch_
    // is destroyed.
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

    struct Call {
        std::string archive;
        std::vector<std::string> args;
    };
    static inline std::vector<Call> calls;
    // reset() leaves this value alone, so a test that depends on the count sets it before its run.
    static inline std::uint32_t entries_per_run = 1;

    // The arguments are copied into strings, since job.argv points at buffers owned by the
    // caller's CommandLine.
    static std::uint32_t fake_process(const ArchiveJob& job) {
        Call call{*job.archive_name, {}};
        for (int i = 0; i < job.argc; ++i) call.args.emplace_back(job.argv[i]);
        calls.push_back(call);
        return entries_per_run;
    }
    static int run(CommandLine& line) {
        return run_archiver(line.argc(), line.argv(), ArchiveDriver{fake_process});
    }

    ScratchDir scratch_;
    char old_cwd_[4096];
};

}  // namespace

TEST_F(InScratch, WildcardArchiveNames) {
    EXPECT_EQ(expand_archive_names("*.VAK", false), (std::vector<std::string>{"A1.VAK", "A2.VAK"}));
    EXPECT_EQ(expand_archive_names("./A?.VAK", false),
              (std::vector<std::string>{"./A1.VAK", "./A2.VAK"}));
    // A pattern that matches nothing comes back as typed, but one that matches only a directory
    // gives an empty list.
    EXPECT_EQ(expand_archive_names("Z*.VAK", false), std::vector<std::string>{"Z*.VAK"});
    EXPECT_EQ(expand_archive_names("D*.VAK", false), std::vector<std::string>{});
    EXPECT_EQ(expand_archive_names("PLAIN.VAK", false), std::vector<std::string>{"PLAIN.VAK"});
}

TEST_F(InScratch, ProgramRunOverWildcardArchives) {
    CommandLine line{"lb", "-m1", "z*", "FILE"};
    entries_per_run = 0;
    EXPECT_EQ(run(line), EXIT_NOTHING_DONE);
    ASSERT_EQ(calls.size(), 1u) << "a name that matches nothing is processed as given";
    EXPECT_EQ(calls[0].archive, "z*.vak");

    reset();
    CommandLine dirs{"l", "d*"};
    EXPECT_EQ(run(dirs), EXIT_NOTHING_DONE);
    EXPECT_EQ(calls.size(), 0u) << "only a directory matches";

    reset();
    // "a?.*" already has an extension, so none is added, and it finds the upper-case names
    // regardless of case.
    CommandLine wild{"lb", "-m1", "a?.*", "FILE"};
    entries_per_run = 1;
    EXPECT_EQ(run(wild), EXIT_OK);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].archive, "A1.VAK");
    EXPECT_EQ(calls[1].archive, "A2.VAK");
    // The archive argument is emptied in place, not removed, so the later arguments keep their
    // positions.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"vak", "lb", "-m1", "", "FILE"}));
    const RunSettings& s = mutable_run_settings();
    EXPECT_EQ(s.command, 'L');
    EXPECT_TRUE(s.brief_listing && s.brief_totals);
    EXPECT_EQ(s.switch_char, '-');
    EXPECT_EQ(s.path_separator, '/');
    EXPECT_EQ(s.foreign_separator, '\\');
}

TEST_F(InScratch, ProgramRunStatus) {
    struct Case {
        std::uint32_t entries;
        std::uint32_t errors;
        bool unverified;
        int status;
    };
    // The last case has no entries either, yet expects 31 and not 128.
    const Case cases[] = {{0, 0, false, 128}, {2, 0, false, 0}, {2, 1, false, 129},
                          {0, 0, true, 31}};
    for (const Case& c : cases) {
        // This must precede the assignments below, as it would zero the planted error count and
        // flag.
        reset();
        entries_per_run = c.entries;
        error_count = c.errors;
        envelope_unverified = c.unverified;
        CommandLine line{"mu", "/x", "ARC"};
        EXPECT_EQ(run(line), c.status);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].archive, "ARC.VAK");
        // With '/' as the switch character the path separator becomes the backslash; the '-' run
        // above expects the opposite pair.
        EXPECT_EQ(mutable_run_settings().switch_char, '/');
        EXPECT_EQ(mutable_run_settings().path_separator, '\\');
        EXPECT_TRUE(mutable_run_settings().move_files);
    }
    // The last case leaves envelope_unverified set, which would otherwise carry over into later
    // tests.
    reset();
}

// Guards against running with no archive at all: the only non-switch
// argument turned out to be a switch group once '/' was chosen.
TEST_F(InScratch, NoArchiveOnceTheSwitchCharacterIsKnown) {
    CommandLine line{"l", "/m1"};
    // The run takes place in a child process, so its exit does not end the test program; the empty
    // pattern accepts whatever is printed on standard error.
    EXPECT_EXIT(run(line), ::testing::ExitedWithCode(1), "");
}
