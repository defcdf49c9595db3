// Proves the switch parser: every switch form and its settings, every
// refusal with its code and the text it names, the command changes of s, S
// and p, the destination directory of x and e, the combination checks, and
// that what the first parse decided (skip patterns, a chosen speed) carries
// over to the later archives of a wildcard run; and that every switch the
// parser takes, letter or long option, has its line in --help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/ProgramSettings.h"
#include "ops/RunSettings.h"
#include "cli/Switches.h"
#include "tests/cli/CommandLine.h"
#include "tests/support/FatalError.h"

namespace {


// The parser works on one process-wide settings object, so what one parse decides is still there
// at the next. The tests therefore call SetUp themselves before each further case, and those about
// carrying over leave that call out on purpose.
class Switches : public ::testing::Test {
protected:
    void SetUp() override {
        mutable_run_settings() = RunSettings{};
        // The -W switch reads these two variables. Clearing them keeps the results independent of
        // the shell that starts the tests, and drops what an earlier case set.
        unsetenv("TMP");
        unsetenv("TEMP");
    }
    // Parses with '-' switches as if the command word had given command.
    static RunSettings& parse(char command, CommandLine& line) {
        // The command has to be in place before the parse, because the switches may change it (see
        // CommandChanges). The reference given back is to the shared settings, so the next SetUp
        // overwrites what it shows.
        mutable_run_settings().command = command;
        parse_switches(line.argc(), line.argv());
        return mutable_run_settings();
    }
    // Takes braced lists. Inside, line is an lvalue, so this calls the overload above, not itself.
    // The temporary dies after the call, but the result refers to the shared settings and stays
    // valid.
    static RunSettings& parse(char command, CommandLine&& line) { return parse(command, line); }
    // Gives back the parser's error by value. ERR_NONE means that the parse went through, so a
    // test can also use this to prove that a group is accepted.
    static FatalError refusal(char command, CommandLine&& line) {
        try {
            parse(command, line);
        } catch (const FatalError& e) {
            return e;
        }
        return FatalError{ERR_NONE, "accepted"};
    }
};

// Packs a date the DOS way: years since 1980 from bit 9, the month from bit 5, the day below;
// seconds are counted in twos. 1994-12-31 gives 14 * 512 + 12 * 32 + 31 = 7583, and 23:59:58 gives
// 47104 + 1888 + 29 = 49021.
dos::DosDateTime date_time(int year, int month, int day, int hour, int minute, int second) {
    dos::DosDateTime w;
    w.date = std::uint16_t((year - 1980) * 512 + month * 32 + day);
    w.time = std::uint16_t(hour * 2048 + minute * 32 + second / 2);
    return w;
}

}  // namespace

TEST_F(Switches, AcceptedForms) {
    struct Case {
        const char* group;
        // The rows hold generic lambdas; std::function calls them with a const RunSettings, so a
        // check can't alter the shared settings.
        std::function<void(const RunSettings&)> check;
    };
    // Many rows put a second switch behind the first to show where the first one's argument ends:
    // -bsio99m2 stops at the m, while -c takes the whole rest, so its m7 becomes part of the list.
    // Buffer sizes are in KiB and capped at 63, so 99, 100 and a number too long for any integer
    // all give 64512. A speed digit n gives level n + 1, with Q one more, and a search limit of
    // (4096 >> level) + 1: Q9 gives level 11 and 2 + 1 = 3.
    const Case cases[] = {
        {"-sm3p2", [](auto& s) { EXPECT_TRUE(s.include_subdirs); EXPECT_EQ(s.pack_method, 3); EXPECT_EQ(s.path_mode, 2); }},
        {"-z04", [](auto& s) { EXPECT_TRUE(s.show_time); EXPECT_TRUE(s.move_files); EXPECT_FALSE(s.terse); }},
        {"-z7", [](auto& s) { EXPECT_FALSE(s.show_time || s.terse || s.small_stub || s.move_files || s.brief_listing || s.list_file_mode); }},
        {"-zq5", [](auto& s) { EXPECT_TRUE(s.brief_listing); EXPECT_TRUE(s.brief_totals); EXPECT_EQ(s.speed_level, 6); }},
        {"-m2z", [](auto& s) { EXPECT_EQ(s.pack_method, 2); }},
        {"-z1236", [](auto& s) { EXPECT_TRUE(s.terse && s.small_stub && s.list_file_mode); }},
        {"-z0q3", [](auto& s) { EXPECT_TRUE(s.show_time); EXPECT_EQ(s.speed_level, 4); }},
        {"-a?=", [](auto& s) { EXPECT_EQ(s.archive_bit_filter, ArchiveBitFilter::any); EXPECT_EQ(s.archive_bit_update, ArchiveBitUpdate::leave); }},
        {"-a10", [](auto& s) { EXPECT_EQ(s.archive_bit_filter, ArchiveBitFilter::only_set); EXPECT_EQ(s.archive_bit_update, ArchiveBitUpdate::sink); }},
        {"-a01", [](auto& s) { EXPECT_EQ(s.archive_bit_filter, ArchiveBitFilter::only_clear); EXPECT_EQ(s.archive_bit_update, ArchiveBitUpdate::raise); }},
        {"-q0", [](auto& s) { EXPECT_EQ(s.speed_level, 1); EXPECT_EQ(s.search_limit, 2049); EXPECT_FALSE(s.q_variant); }},
        {"-Q9", [](auto& s) { EXPECT_EQ(s.speed_level, 11); EXPECT_EQ(s.search_limit, 3); EXPECT_TRUE(s.q_variant); }},
        {"-q\xEC", [](auto& s) { EXPECT_EQ(s.speed_level, 0); EXPECT_EQ(s.search_limit, 4097); }},
        {"-q+", [](auto& s) { EXPECT_TRUE(pack_settings_of(s).optimal); EXPECT_TRUE(pack_settings_of(s).choose_method); }},
        {"-q+m3", [](auto& s) { EXPECT_TRUE(pack_settings_of(s).optimal); EXPECT_FALSE(pack_settings_of(s).choose_method); EXPECT_EQ(s.pack_method, 3); }},
        {"-q+q5", [](auto& s) { EXPECT_FALSE(pack_settings_of(s).optimal); EXPECT_EQ(s.speed_level, 6); }},
        {"-bsio100", [](auto& s) { EXPECT_EQ(s.io_buffer_size, 64512u); }},
        {"-bsio99m2", [](auto& s) { EXPECT_EQ(s.io_buffer_size, 63u * 1024); EXPECT_EQ(s.pack_method, 2); }},
        {"-BSIO5m1", [](auto& s) { EXPECT_EQ(s.io_buffer_size, 5120u); EXPECT_EQ(s.pack_method, 1); }},
        {"-bsio0", [](auto& s) { EXPECT_EQ(s.io_buffer_size, 0u); }},
        {"-bsio99999999999999999999", [](auto& s) { EXPECT_EQ(s.io_buffer_size, 63u * 1024); }},
        {"-c.zip.tXtm7", [](auto& s) { EXPECT_EQ(s.copy_extensions, ".ZIP.TXTM7"); }},
        {"-o2m0", [](auto& s) { EXPECT_EQ(s.overwrite_mode, 2); EXPECT_EQ(s.pack_method, 0); }},
        {"-$", [](auto& s) { EXPECT_TRUE(s.volume_label); EXPECT_EQ(s.volume_drive, '@'); }},
        {"-$a:m1", [](auto& s) { EXPECT_EQ(s.volume_drive, 'a'); EXPECT_EQ(s.pack_method, 1); }},
        {"-$m3", [](auto& s) { EXPECT_EQ(s.volume_drive, '@'); EXPECT_EQ(s.pack_method, 3); }},
        {"-S", [](auto& s) { EXPECT_TRUE(s.include_subdirs); EXPECT_TRUE(s.store_directories); }},
        {"-p4", [](auto& s) { EXPECT_EQ(s.path_mode, 2); EXPECT_TRUE(s.keep_drive); }},
        {"-p1", [](auto& s) { EXPECT_EQ(s.path_mode, 1); EXPECT_FALSE(s.keep_drive); }},
        {"-wTMPDIR", [](auto& s) { EXPECT_EQ(s.work_dir, "TMPDIR/"); }},
        {"-wC:\\TMP\\", [](auto& s) { EXPECT_EQ(s.work_dir, "C:\\TMP\\"); }},
        {"-W", [](auto& s) { EXPECT_EQ(s.work_dir, ""); }},
    };
    for (const Case& c : cases) {
        // The checks run inside lambdas, so without this trace a failure would not tell which
        // group it belongs to.
        SCOPED_TRACE(c.group);
        // Without a fresh start, a setting from the row before could satisfy this row's check.
        SetUp();
        const RunSettings& s = parse('A', {"a", "ARC", c.group});
        c.check(s);
    }
}

TEST_F(Switches, DateBounds) {
    struct Case {
        const char* group;
        bool after;
        dos::DosDateTime expected;
    };
    // Two-digit years from 80 up belong to the 1900s and lower ones to the 2000s: 80 is 1980, 79
    // is 2079. Parts left out, and a month or day of 00, fall back to the first of January at
    // midnight; no digits at all mean the year 2000. The odd second 59 is expected as 58, since
    // DOS time can't hold it.
    const Case cases[] = {
        {"-da9401", true, date_time(1994, 1, 1, 0, 0, 0)},
        {"-da0001", true, date_time(2000, 1, 1, 0, 0, 0)},
        {"-Da", true, date_time(2000, 1, 1, 0, 0, 0)},
        {"-dB941231235959", false, date_time(1994, 12, 31, 23, 59, 58)},
        {"-m2db79", false, date_time(2079, 1, 1, 0, 0, 0)},
        {"-db800000", false, date_time(1980, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        SetUp();
        const RunSettings& s = parse('A', {"a", "ARC", c.group});
        const DateBound& given = c.after ? s.date_after : s.date_before;
        // The opposite bound is looked at too, so that a letter that set both or the wrong one
        // would fail.
        const DateBound& other = c.after ? s.date_before : s.date_after;
        EXPECT_TRUE(given.given);
        EXPECT_EQ(given.when.date, c.expected.date);
        EXPECT_EQ(given.when.time, c.expected.time);
        EXPECT_FALSE(other.given);
    }
    // Absent bounds are the widest ones.
    SetUp();
    const RunSettings& s = parse('A', {"a", "ARC"});
    // Zero and 0xFFFF are the ends of the 16-bit fields, so no packed date lies outside them.
    EXPECT_EQ(s.date_after.when.date, 0);
    EXPECT_EQ(s.date_before.when.date, 0xFFFF);
    EXPECT_EQ(s.date_before.when.time, 0xFFFF);
}

TEST_F(Switches, RefusedGroupsNameTheGroupAsTyped) {
    // The date groups fail for different reasons: an odd or excessive number of digits, or a part
    // out of range, such as month 13, day 32, hour 24 or minute 60. -z07 is refused although z0
    // and z7 each pass alone. --HELP shows that long options heed case, unlike the letters.
    const char* groups[] = {
        "-m7", "-sM7", "-m", "-o3", "-p5", "-j", "-jx", "-a?", "-a2=", "-a1x", "-q", "-Qx",
        "-bsix", "-bs", "-dc", "-da9", "-da94011", "-da94010100000000", "-da94m3",
        "-da9413", "-da940132", "-da94010124", "-da9401012360", "-z07", "-s-", "--nosuch", "--",
        "---help", "--HELP",
    };
    for (const char* group : groups) {
        SetUp();
        const FatalError e = refusal('A', {"a", "ARC", group});
        EXPECT_EQ(e.code, ERR_UNKNOWN_SWITCH) << group;
        // The error names the whole group without its switch character, not just the part that
        // failed: -sM7 is reported as sM7 although its s is valid.
        EXPECT_EQ(e.name, group + 1);
    }
}

TEST_F(Switches, AWorkDirectorySwitchWithoutItsDirectoryIsRefused) {
    // "-w /tmp" would take /tmp for the archive: a w must carry its directory.
    struct Case {
        char switch_char;
        const char* group;
        // The full message. Here the group keeps its switch character, and the example at the end
        // is written with that same character.
        const char* text;
    };
    const Case cases[] = {
        {'-', "-w", "-w: the work directory must follow the w in its group, as -w/tmp"},
        {'-', "-m1w", "-m1w: the work directory must follow the w in its group, as -w/tmp"},
        {'/', "/w", "/w: the work directory must follow the w in its group, as /wC:\\TEMP"},
    };
    for (const Case& c : cases) {
        SetUp();
        // Must follow SetUp, which would put the default switch character back.
        mutable_run_settings().switch_char = c.switch_char;
        const FatalError e = refusal('A', {"a", c.group, "ARC", "FILE"});
        EXPECT_EQ(e.code, ERR_UNKNOWN_SWITCH) << c.group;
        EXPECT_EQ(e.name, c.text);
    }
}

TEST_F(Switches, ExtensionListLimit) {
    // The limit counts characters: 64 pass and one more is refused, although the message speaks of
    // 16. The text is already in capitals, so the parser's upper-casing leaves it equal to the
    // input.
    const std::string longest(64, 'E');
    EXPECT_EQ(parse('A', {"a", "ARC", "-c" + longest}).copy_extensions, longest);
    SetUp();
    const FatalError e = refusal('A', {"a", "ARC", "-c" + longest + "E"});
    EXPECT_EQ(e.code, ERR_TOO_MANY_EXTENSIONS);
    EXPECT_EQ(e.name, "max 16");
}

TEST_F(Switches, IllegalCombinations) {
    struct Case {
        char command;
        bool move;
        const char* group;
        const char* text;
    };
    // The path rows name s and p3 in both orders, so the check can't depend on which comes first.
    // Moving is asked for in two ways: by the setting made before the parse, and by z4 within the
    // group itself.
    const Case cases[] = {
        {'A', false, "-p3s", "combining subdirectories and striping of path"},
        {'X', false, "-Sp3", "combining subdirectories and striping of path"},
        {'U', true, "-a01", "combining MOVE and attribute update"},
        {'A', false, "-z4a?0", "combining MOVE and attribute update"},
    };
    for (const Case& c : cases) {
        SetUp();
        // Stands for a move decided before the switches are read; set after SetUp, which would
        // clear it.
        mutable_run_settings().move_files = c.move;
        const FatalError e = refusal(c.command, {"a", "ARC", c.group});
        EXPECT_EQ(e.code, ERR_ILLEGAL_COMBINATION) << c.group;
        EXPECT_EQ(e.name, c.text);
    }
    // Moving with the attribute left as it is is fine.
    SetUp();
    mutable_run_settings().move_files = true;
    EXPECT_EQ(refusal('A', {"a", "ARC", "-a1="}).code, ERR_NONE);
}

TEST_F(Switches, CommandChanges) {
    struct Case {
        char command;
        const char* group;
        char expected;
        bool brief;
    };
    // The letters are the command before and after the parse. Rows with A and T show commands that
    // the same switches leave alone. L with -p0 stays L but turns on both brief settings, and X
    // with -p3p0 ends as X although p3 alone would make it E.
    const Case cases[] = {
        {'E', "-s", 'X', false}, {'E', "-S", 'X', false}, {'L', "-p2", 'V', false},
        {'L', "-p4", 'V', false}, {'E', "-p0", 'X', false}, {'L', "-p0", 'L', true},
        {'X', "-p3", 'E', false}, {'V', "-p3", 'L', false}, {'A', "-p3", 'A', false},
        {'T', "-sp2", 'T', false}, {'X', "-p3p0", 'X', false},
    };
    for (const Case& c : cases) {
        SetUp();
        const RunSettings& s = parse(c.command, {"a", "ARC", c.group});
        EXPECT_EQ(s.command, c.expected) << c.command << c.group;
        EXPECT_EQ(s.brief_listing && s.brief_totals, c.brief) << c.command << c.group;
    }
}

TEST_F(Switches, SpeedSwitchesOfOneRun) {
    const RunSettings& s = parse('A', {"a", "ARC", "-Q3", "FILE", "-q5"});
    // The capital Q of the first group still counts when the later q5 replaces its digit: 5 + 1 +
    // 1 = 7, where -q5 alone gives 6. The limit is then 32 + 1 = 33.
    EXPECT_EQ(s.speed_level, 7);
    EXPECT_EQ(s.search_limit, (4096 >> 7) + 1);
}

TEST_F(Switches, WorkDirectoryFromEnvironment) {
    // SetUp is not called between the parses of this test, as it would remove the variables. TEMP
    // alone is used, and gets a closing separator.
    setenv("TEMP", "/var/tmp", 1);
    EXPECT_EQ(parse('A', {"a", "ARC", "-W"}).work_dir, "/var/tmp/");
    // TEMP is still set here, so this shows that TMP goes first. The value already ends in a
    // separator and gets no second one. Unlike w, W takes no text, so the m1 behind it is not read
    // as a directory.
    setenv("TMP", "C:\\T\\", 1);
    EXPECT_EQ(parse('A', {"a", "ARC", "-Wm1"}).work_dir, "C:\\T\\");
    // Only the exact name counts.
    unsetenv("TMP");
    unsetenv("TEMP");
    setenv("tmp", "/lower", 1);
    EXPECT_EQ(parse('A', {"a", "ARC", "-W"}).work_dir, "");
    // SetUp doesn't clear the lower-case name, so the test has to remove it itself.
    unsetenv("tmp");
}

TEST_F(Switches, SkipPatternsTakeTheRestOfTheGroup) {
    const RunSettings& s = parse('X', {"a", "ARC", "-xm7", "-s", "-x*.BAK"});
    // As a method, m7 would be refused, so its place in the list proves that x took it as text.
    // The patterns keep the order in which they were typed.
    EXPECT_EQ(mutable_run_settings().skip_pattern_switches, (std::vector<std::string>{"m7", "*.BAK"}));
    EXPECT_TRUE(s.include_subdirs);
}

TEST_F(Switches, GroupsAreConsumedAndDestinationTaken) {
    // A named object, because the test looks at the arguments after the parse has emptied some of
    // them.
    CommandLine line{"a", "ARC", "-m1", "C:/OUT/", "D2/", "FILE", "-o1"};
    mutable_run_settings().command = 'X';
    parse_switches(line.argc(), line.argv());
    const RunSettings& s = mutable_run_settings();
    EXPECT_EQ(s.dest_dir, "C:/OUT/");
    // CommandLine puts the program's name at index 0, so ARC is 2, -m1 is 3 and the destination 4.
    // Consumed arguments become empty strings but keep their places, so the indexes of the others
    // don't shift.
    EXPECT_EQ(line.arg(2), "ARC");
    EXPECT_EQ(line.arg(3), "");
    EXPECT_EQ(line.arg(4), "");
    EXPECT_EQ(line.arg(5), "D2/") << "a second destination is a file pattern";
    EXPECT_EQ(line.arg(6), "FILE");
    EXPECT_EQ(line.arg(7), "");

    // Only x and e take a destination, and only with this run's separator.
    SetUp();
    CommandLine list{"a", "ARC", "OUT/"};
    parse('L', list);
    EXPECT_EQ(mutable_run_settings().dest_dir, "");
    SetUp();
    CommandLine backslash{"a", "ARC", "OUT\\"};
    parse('E', backslash);
    EXPECT_EQ(mutable_run_settings().dest_dir, "");
    // A backslash is not the separator here, so the argument stays in place for use as a file
    // pattern.
    EXPECT_EQ(backslash.arg(3), "OUT\\");
}

TEST_F(Switches, SlashSwitchCharacter) {
    mutable_run_settings().switch_char = '/';
    // The separator is a setting of its own and doesn't follow from the switch character; the
    // destination below is recognised by it.
    mutable_run_settings().path_separator = '\\';
    CommandLine line{"a", "ARC", "/m2", "-m3", "C:\\OUT\\"};
    const RunSettings& s = parse('E', line);
    // Were '-' still a switch character, the later -m3 would win and this would be 3.
    EXPECT_EQ(s.pack_method, 2);
    EXPECT_EQ(line.arg(4), "-m3");
    EXPECT_EQ(s.dest_dir, "C:\\OUT\\");
}

// Guards the later archives of a wildcard run: the switch groups are gone
// after the first parse, but the skip patterns and a chosen speed still apply.
TEST_F(Switches, LaterParsesKeepWhatTheGroupsDecided) {
    CommandLine line{"a", "ARC", "-q2", "-xOLD.*", "-m1"};
    parse('A', line);
    // Parses the same vector again without SetUp: its groups are empty strings by now, so whatever
    // still holds must come from the settings. The pattern must be there exactly once, neither
    // lost nor added again.
    parse_switches(line.argc(), line.argv());
    const RunSettings& s = mutable_run_settings();
    EXPECT_EQ(mutable_run_settings().skip_pattern_switches, std::vector<std::string>{"OLD.*"});
    EXPECT_EQ(s.speed_level, 3);
    EXPECT_EQ(s.pack_method, 1);

    // Without a speed switch every parse starts from the default.
    SetUp();
    // Values that differ from the defaults, so that the parse has to replace them: level 6 gives
    // (4096 >> 6) + 1 = 65, one more than the 64 set here.
    mutable_run_settings().speed_level = 9;
    mutable_run_settings().search_limit = 64;
    const RunSettings& d = parse('A', {"a", "ARC"});
    EXPECT_EQ(d.speed_level, 6);
    EXPECT_EQ(d.search_limit, 65);
}

TEST_F(Switches, HelpShowsUsage) {
    // The parser ends the process here, so EXPECT_EXIT runs it in a child process and checks the
    // status. The empty pattern accepts any error output. Usage asked for with ? ends with 1, the
    // long options below with 0.
    EXPECT_EXIT(parse('A', {"a", "ARC", "-m1?"}), ::testing::ExitedWithCode(1), "");
}

TEST_F(Switches, LongOptionsForHelpAndVersionEndWithStatusZero) {
    EXPECT_EXIT(parse('A', {"a", "ARC", "--help"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(parse('L', {"l", "ARC", "--version"}), ::testing::ExitedWithCode(0), "");
}

// Each character is tried as a switch letter, alone and followed by the
// arguments the switches take; whatever the parser accepts must be a row
// of the table and have its line in --help, so that a switch added without
// a line of help fails here.
TEST_F(Switches, EveryAcceptedSwitchHasItsLineOfHelp) {
    const std::string help = help_text();
    const auto has_line = [&help](const SwitchRow& row) {
        // The newline and the space on either side tie the match to a whole form at the start of a
        // line, so that a form can't be found inside a longer one.
        const std::size_t at = help.find(std::string("\n ") + row.form + " ");
        if (at == std::string::npos) return false;
        // The match begins at the newline before the line, so the search for the line's end must
        // start one further on. A text that is missing gives npos, which is not below any end, and
        // so counts as no line.
        const std::size_t end = help.find('\n', at + 1);
        return help.find(row.text, at) < end;
    };
    // Between them, these give each letter an argument it accepts: a needs two characters, as in
    // -a10; d is met by a01, b by sio1 and c by .x. A new switch that needs another form of
    // argument needs a tail here.
    const char* tails[] = {"", "0", "1", "10", "a01", "sio1", ".x"};
    std::string accepted;
    // Starts at 1 because a zero character would end the argument right after its '-'.
    for (int c = 1; c < 256; ++c) {
        const char letter = char(c);
        // '?' shows the usage text and ends the program (HelpShowsUsage);
        // a group begun by '-' is a long option (below).
        if (letter == '?' || letter == '-') continue;
        bool takes = false;
        for (const char* tail : tails) {
            SetUp();
            takes = takes || refusal('A', {"a", "ARC", std::string("-") + letter + tail}).code == ERR_NONE;
        }
        const SwitchRow* row = find_switch(letter);
        // Fails in both directions: for a letter the parser takes without a row, and for a row
        // whose letter it refuses with every tail.
        EXPECT_EQ(takes, row != nullptr) << "switch character " << c;
        if (!takes || !row) continue;
        accepted += letter;
        // Compares with the row's own letter, not the one tried, since both cases of a letter lead
        // to a row but its form shows one spelling.
        EXPECT_NE(std::string(row->form).find(std::string("-") + row->letter), std::string::npos) << row->form;
        EXPECT_TRUE(has_line(*row)) << row->form;
    }
    // Both cases of every letter switch, and nothing else.
    EXPECT_EQ(accepted, "$ABCDJKMOPQRSWXZabcdjkmopqrswxz");
    // The loop left '?' out, so its row is checked here; the assertion stops the test before a
    // null row is used.
    ASSERT_NE(find_switch('?'), nullptr);
    EXPECT_TRUE(has_line(*find_switch('?')));
    std::size_t long_options = 0;
    for (const SwitchRow& row : switch_rows()) {
        if (!row.name) continue;
        ++long_options;
        // Comparing addresses proves that the lookup gives the table's own row; two rows sharing
        // one name would fail here.
        EXPECT_EQ(find_long_switch(row.name), &row);
        EXPECT_EQ(std::string(row.form), std::string("--") + row.name);
        EXPECT_TRUE(has_line(row)) << row.form;
    }
    EXPECT_GE(long_options, 2u);  // --help and --version at least
    // With 0 as its start, rfind can match at the very beginning and nowhere else, so this asks
    // whether the help opens with the usage text.
    EXPECT_EQ(help.rfind(USAGE_TEXT, 0), 0u);
    EXPECT_TRUE(help.ends_with("\nThe manual page tells more: man vak\n"));
}
