// Proves file selection: the pattern rule under every path mode, the name
// table (duplicates, its limit and message), skip patterns, list files (nested,
// missing, naming themselves; a name a line or ended by NUL; code page 437 or
// UTF-8), the date and archive-bit filters, and the order of a subdirectory
// search.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/ProgramSettings.h"
#include "ops/RunSettings.h"
#include "ops/Driver.h"
#include "ops/Commands.h"
#include "ops/Selection.h"
#include "tests/support/RunProgram.h"

namespace {

// Collects what the code under test writes to standard error (and to the
// console, which is standard error when no terminal is at hand).
class StderrCapture {
public:
    // Capture starts on construction: descriptor 2 is pointed at an unnamed temporary file while
    // saved_ keeps a duplicate of the old target. Redirecting the descriptor rather than the
    // stream also catches output that bypasses stdio.
    StderrCapture() : file_(std::tmpfile()) {
        // Flushed before the switch, so that text still buffered from earlier goes to the old
        // target and not into the capture.
        fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); std::fclose(file_); }
    // Ends the capture before reading, so output written afterwards is not collected; a second
    // call reads the same text again. The rewind is needed because writing through descriptor 2
    // moved the shared file offset.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out.push_back(static_cast<char>(c));
        return out;
    }
private:
    // Runs from text() and again from the destructor. A saved_ of -1 marks the work as done, so
    // the saved descriptor is not closed twice.
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

// Runs the test body inside a scratch directory as the current directory.
class InScratchDir {
public:
    // EXPECT stands here because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    InScratchDir() : old_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(dir_.path().c_str()), 0); }
    // Members are destroyed after this body, so the process has left the scratch directory before
    // dir_ goes. getcwd with a null buffer allocates its result by malloc, hence the free.
    ~InScratchDir() {
        EXPECT_EQ(chdir(old_), 0);
        free(old_);
    }
    std::string operator/(const std::string& name) const { return dir_ / name; }
private:
    ScratchDir dir_;
    char* old_;
};

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        mutable_run_settings() = RunSettings{};
        mutable_run_settings().command = 'X';
        run_.settings = &run_settings();
        run_.command = &command_row('X');
        run_.state = &state_;
    }
    static void use_backslash() {
        mutable_run_settings().path_separator = '\\';
        mutable_run_settings().foreign_separator = '/';
    }
    std::vector<std::string> names() const { return run_.names.names; }
    // The names of a new archive run, as the driver starts each one.
    void fresh_names() { run_.names = NameTable{}; }

    RunState state_;
    ArchiveRun run_;
};

// The name is cut to the size of its field and ends in a zero. Date comes before time here, the
// reverse of the order in FindResult::when.
FileHeader entry_named(const char* name, std::uint16_t date = 0, std::uint16_t time = 0) {
    FileHeader h;
    std::snprintf(h.stored_name, sizeof h.stored_name, "%s", name);
    h.dos_date = date;
    h.dos_time = time;
    return h;
}

}  // namespace

TEST_F(Selection, MatchPatternTableInPathModeZero) {
    use_backslash();
    struct Case { const char* pattern; const char* name; bool match; };
    const Case cases[] = {
        {"*.*", "README", true},       {"*.*", "A.TXT", true},       {"*.*", "A.B.C", true},
        {"*", "README", true},         {"*", "A.TXT", false},        {"FOO.*", "FOO", true},
        {"FOO.*", "FOO.C", true},      {"A??.C", "A.C", true},       {"A??.C", "AB.C", true},
        {"A??.C", "ABC.C", true},      {"A??.C", "ABCD.C", false},   {"*X.C", "A.C", true},
        {"*X.C", "SRC\\B.C", true},    {"*X.C", "A.H", false},       {"*.C", "A.C", true},
        {"*.C", "SRC\\A.C", true},     {"SRC\\*.C", "SRC\\A.C", true}, {"SRC\\*.C", "SRC\\SUB\\B.C", true},
        {"SRC\\*.C", "A.C", false},    {"SRC\\*.C", "LIB\\A.C", false}, {"SRC\\*.C", "SRC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(match_pattern(run_settings(), c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// Mode 3 compares bare names, so SRC\A.C takes LIB\X\A.C. Mode 1 makes SRC\SUB\*.C act as SUB\*.C:
// it takes SUB\B.C and no longer SRC\SUB\B.C. Under mode 0 the same pattern keeps its full path
// and refuses SUB\B.C.
TEST_F(Selection, PathModesCutThePattern) {
    use_backslash();
    struct Case { int mode; const char* pattern; const char* name; bool match; };
    const Case cases[] = {
        {3, "SRC\\A.C", "A.C", true},         {3, "SRC\\A.C", "LIB\\X\\A.C", true},
        {3, "SRC\\A.C", "B.C", false},        {1, "SRC\\SUB\\*.C", "SUB\\B.C", true},
        {1, "SRC\\SUB\\*.C", "SRC\\SUB\\B.C", false}, {0, "SRC\\SUB\\*.C", "SUB\\B.C", false},
        {2, "SRC\\*.C", "SRC\\A.C", true},
    };
    for (const Case& c : cases) {
        mutable_run_settings().path_mode = static_cast<std::uint8_t>(c.mode);
        EXPECT_EQ(match_pattern(run_settings(), c.pattern, c.name), c.match) << "p" << c.mode << " " << c.pattern << " vs " << c.name;
    }
}

// The last argument is appended to the name, so "SUB" with "|" is stored as "SUB|". A duplicate
// returns true like a new name: five calls succeed, yet three names are kept and counted.
TEST_F(Selection, DuplicatesAreStoredOnceAtTheirFirstPlace) {
    EXPECT_TRUE(add_name(run_, "B.TXT", ""));
    EXPECT_TRUE(add_name(run_, "A.TXT", ""));
    EXPECT_TRUE(add_name(run_, "B.TXT", ""));
    EXPECT_TRUE(add_name(run_, "SUB", "|"));
    EXPECT_TRUE(add_name(run_, "SUB", "|"));
    EXPECT_EQ(names(), (std::vector<std::string>{"B.TXT", "A.TXT", "SUB|"}));
    EXPECT_EQ(run_.names.name_count, 3u);
}

// Guards the index behind the duplicate check: an entry emptied once it was
// dealt with no longer counts, and entries put in the table directly count.
TEST_F(Selection, DuplicateCheckSeesEmptiedAndDirectlyAddedEntries) {
    EXPECT_TRUE(add_name(run_, "A.TXT", ""));
    EXPECT_TRUE(add_name(run_, "B.TXT", ""));
    // Emptying leaves the slot in place. The next A.TXT is therefore appended at index 2 instead
    // of reusing index 0, and the one after it is found there as a duplicate.
    run_.names.names[0].clear();
    EXPECT_TRUE(add_name(run_, "A.TXT", ""));
    EXPECT_TRUE(add_name(run_, "A.TXT", ""));
    run_.names.names.emplace_back("*.*");
    EXPECT_TRUE(add_name(run_, "*.*", ""));
    EXPECT_TRUE(add_name(run_, "C.TXT", ""));
    EXPECT_EQ(names(), (std::vector<std::string>{"", "B.TXT", "A.TXT", "*.*", "C.TXT"}));
}

// Guards against fixed caps: the tables once refused the 4097th name and the
// 65th skip pattern.
TEST_F(Selection, TablesGrowWithoutALimit) {
    StderrCapture err;
    // The number makes each name distinct; equal names would be dropped as duplicates and the
    // count would fall short of 5000.
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_TRUE(add_name(run_, std::to_string(i) + ".F", ""));
    for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(add_skip_pattern(run_, (std::to_string(i) + ".S").c_str()));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(run_.names.name_count, 5000u);
    EXPECT_EQ(run_.names.skip_patterns.size(), 100u);
}

// Without a disk search the arguments are kept as patterns. Reading starts at argv[2], and the
// empty argument there adds no name. Matching returns the pattern's place counted from 1, with 0
// for no match. Skipping is a separate question: SRC\BOOT.C matches pattern 1 and is still
// reported as skipped by "B*.C".
TEST_F(Selection, CollectedPatternsSelectEntriesUnlessSkipped) {
    use_backslash();
    char arg0[] = "vak", arg1[] = "x", arg2[] = "", arg3[] = "*.C", arg4[] = "DOC\\READ.ME";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4};
    add_skip_pattern(run_, "B*.C");
    collect_patterns(run_, false, 5, argv);
    EXPECT_EQ(names(), (std::vector<std::string>{"*.C", "DOC\\READ.ME"}));
    EXPECT_TRUE(state_.wildcard_selection);
    struct Case { const char* name; std::size_t index; bool skipped; };
    const Case cases[] = {
        {"A.C", 1, false}, {"SRC\\BOOT.C", 1, true}, {"DOC\\READ.ME", 2, false},
        {"DOC\\SUB\\READ.ME", 2, false}, {"READ.ME", 0, false}, {"A.H", 0, false},
    };
    for (const Case& c : cases) {
        const FileHeader h = entry_named(c.name);
        EXPECT_EQ(find_matching_pattern(run_, h), c.index) << c.name;
        EXPECT_EQ(is_skipped(run_, h), c.skipped) << c.name;
    }
}

TEST_F(Selection, DateBoundsIncludeTheirOwnValue) {
    RunSettings& s = mutable_run_settings();
    // The inner pair holds the time first and then the date, while the case table below gives the
    // date first.
    s.date_after = {true, {0x6000, 0x1C21}};
    s.date_before = {true, {0x7000, 0x1C41}};
    // Takes any name, so that the result of find_matching_pattern below depends on the date alone.
    add_name(run_, "*.*", "");
    struct Case { std::uint16_t date, time; bool taken; };
    // The time counts only on the date of a bound: 0x1C20 fails even at time 0xFFFF, and 0x1C30
    // passes at time 0 although that is below 0x6000. On the bounds' own dates, 0x5FFF and 0x7001
    // miss by one.
    const Case cases[] = {
        {0x1C21, 0x6000, true},  {0x1C21, 0x5FFF, false}, {0x1C20, 0xFFFF, false},
        {0x1C41, 0x7000, true},  {0x1C41, 0x7001, false}, {0x1C42, 0x0000, false},
        {0x1C30, 0x0000, true},
    };
    for (const Case& c : cases) {
        dos::FindResult found;
        found.name = "A.TXT";
        found.when = {c.time, c.date};
        // The same bounds must hold for files found on disk and, in the next check, for entries of
        // an archive.
        EXPECT_EQ(passes_filters(run_, "", found), c.taken) << std::hex << c.date << " " << c.time;
        EXPECT_EQ(find_matching_pattern(run_, entry_named("A.TXT", c.date, c.time)) == 1, c.taken);
    }
}

TEST_F(Selection, ArchiveBitFilterTakesOnlyTheWantedFiles) {
    // 0x20 is the archive bit. The values 0x01, 0x02 and 0x21 set other attributes to show that
    // these do not sway the filter.
    struct Case { ArchiveBitFilter filter; std::uint8_t attributes; bool taken; };
    const Case cases[] = {
        {ArchiveBitFilter::any, 0, true},          {ArchiveBitFilter::any, 0x20, true},
        {ArchiveBitFilter::only_set, 0x20, true},  {ArchiveBitFilter::only_set, 0x01, false},
        {ArchiveBitFilter::only_clear, 0x21, false}, {ArchiveBitFilter::only_clear, 0x02, true},
    };
    for (const Case& c : cases) {
        mutable_run_settings().archive_bit_filter = c.filter;
        dos::FindResult found;
        found.name = "A.TXT";
        found.attributes = c.attributes;
        EXPECT_EQ(passes_filters(run_, "", found), c.taken);
    }
}

TEST_F(Selection, ListFilesNestMissNameThemselvesAndEndAtCtrlZ) {
    InScratchDir dir;
    write_file(dir / "INNER.LST", "C.TXT\n@MISSING.LST\nD.TXT\n");
    // The literal is split after \x1A because a hex escape takes in all hex digits that follow,
    // and "AF" would become part of it. Carriage returns and the blank line must leave no trace in
    // the names.
    write_file(dir / "OUTER.LST", "A.TXT\r\n@INNER.LST\n\n@OUTER.LST\nB.*\r\n\x1A" "AFTER.END\n");
    // A missing list ends the reading of every list around it, as a full
    // table would.
    EXPECT_FALSE(add_name(run_, "@OUTER.LST", ""));
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "C.TXT"}));
    // The second reading starts from an empty table. INNER.LST now names itself, which is reported
    // and passed over, so D.TXT and then the rest of OUTER.LST are still read; Ctrl-Z stops before
    // AFTER.END.
    fresh_names();
    write_file(dir / "INNER.LST", "C.TXT\n@INNER.LST\nD.TXT\n");
    StderrCapture err2;
    EXPECT_TRUE(add_name(run_, "@OUTER.LST", ""));
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "C.TXT", "D.TXT", "B.*"}));
    EXPECT_TRUE(state_.wildcard_selection);
    const std::string cycle = err2.text();
    EXPECT_NE(cycle.find("INNER.LST names itself"), std::string::npos) << cycle;
    EXPECT_NE(cycle.find("OUTER.LST names itself"), std::string::npos) << cycle;
    EXPECT_FALSE(add_name(run_, "@NOWHERE.LST", ""));
}

// Guards the forms of a list's text: names ended by NUL bytes (as find
// -print0 writes them) once gave the first name alone, a name in UTF-8 was
// taken byte by byte as code page 437, and what followed a Ctrl-Z was
// dropped without a word.
TEST_F(Selection, ListFilesHoldANameALineOrNulEndedNames) {
    InScratchDir dir;
    struct Case {
        std::string text;
        std::vector<std::string> names;
        std::string message;  // on standard error, "" for none
    };
    const Case cases[] = {
        {std::string("A.C\0B.C\0\0SUB/S.C\0", 17), {"A.C", "B.C", "SUB/S.C"}, ""},
        {std::string("A.C\0NL\r\nNAME.C\x1A", 15), {"A.C", "NL\r\nNAME.C\x1A"}, ""},  // no line ends in such a list
        {"A.C\r\nB.C\n\nC.C", {"A.C", "B.C", "C.C"}, ""},
        {"A.C\r\n\x1A\x1A\x1A", {"A.C"}, ""},  // Ctrl-Z padding ends the text
        {"A.C\r\n\x1A" "B.C\r\n", {"A.C"}, "LIST.LST: the 5 bytes after its end-of-text mark (Ctrl-Z) are not read\n"},
        {"\xEF\xBB\xBFna\xC3\xAFve.c\n", {"na\x8Bve.c"}, ""},  // UTF-8, a byte order mark first
        {"na\x8Bve.c\n", {"na\x8Bve.c"}, ""},                    // code page 437, as on DOS
    };
    for (const Case& c : cases) {
        fresh_names();
        write_file(dir / "LIST.LST", c.text);
        StderrCapture err;
        EXPECT_TRUE(add_name(run_, "@LIST.LST", ""));
        EXPECT_EQ(names(), c.names) << c.text;
        const std::string said = err.text();
        EXPECT_EQ(said.find(c.message) != std::string::npos && (c.message.empty() == said.empty()), true)
            << c.text << "\n" << said;
    }
}

TEST_F(Selection, NestingOfListsIsBounded) {
    InScratchDir dir;
    // A chain of distinct lists, as lists naming each other under ever new
    // spellings would form.
    for (int i = 0; i < 20; ++i) {
        char name[16], text[32];
        std::snprintf(name, sizeof name, "L%d.LST", i);
        std::snprintf(text, sizeof text, "N%d.TXT\n@L%d.LST\n", i, i + 1);
        write_file(dir / name, text);
    }
    StderrCapture err;
    // Lists L0 to L15 are read and give N0 to N15; the reference to L16 is reported and dropped.
    // Unlike a missing list, this does not make the call fail.
    EXPECT_TRUE(add_name(run_, "@L0.LST", ""));
    EXPECT_EQ(names().size(), 16u);
    EXPECT_EQ(names().back(), "N15.TXT");
    EXPECT_NE(err.text().find("nested too deeply"), std::string::npos);
}

TEST_F(Selection, SkipPatternsComeFromListsToo) {
    InScratchDir dir;
    write_file(dir / "SKIP.LST", "*.OBJ\n*.BAK\n");
    EXPECT_TRUE(add_skip_pattern(run_, "@SKIP.LST"));
    EXPECT_EQ(run_.names.skip_patterns, (std::vector<std::string>{"*.OBJ", "*.BAK"}));
    EXPECT_TRUE(run_.names.skip_patterns_active);
}

// Within one directory, subdirectories are stored first, then matching files, and only then does
// the search descend: "B|" and "E|" precede A.TXT, and "B/D|" precedes B/X.TXT. Directories are
// stored although "*.TXT" does not match them.
TEST_F(Selection, SubdirectorySearchListsDirectoriesFirstThenDepthFirst) {
    InScratchDir dir;
    mkdir((dir / "B").c_str(), 0755);
    mkdir((dir / "B/D").c_str(), 0755);
    mkdir((dir / "E").c_str(), 0755);  // holds no matching file, still stored
    write_file(dir / "A.TXT", "a");
    write_file(dir / "C.TXT", "c");
    write_file(dir / "B/X.TXT", "x");
    write_file(dir / "B/D/Y.TXT", "y");
    write_file(dir / "B/NOT.DOC", "n");
    RunSettings& s = mutable_run_settings();
    s.command = 'A';
    s.include_subdirs = true;
    s.store_directories = true;
    char arg0[] = "vak", arg1[] = "a", arg2[] = "*.TXT";
    char* argv[] = {arg0, arg1, arg2};
    collect_patterns(run_, true, 3, argv);
    EXPECT_EQ(names(), (std::vector<std::string>{"B|", "E|", "A.TXT", "C.TXT", "B/D|", "B/X.TXT",
                                                  "B/D/Y.TXT"}));
    // Needed because names left from the first search would count as duplicates and keep their old
    // places.
    fresh_names();
    s.store_directories = false;
    collect_patterns(run_, true, 3, argv);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "C.TXT", "B/X.TXT", "B/D/Y.TXT"}));
}

TEST_F(Selection, DiskSearchAppliesSkipPatternsButNotToPlainNames) {
    InScratchDir dir;
    write_file(dir / "FOO.TXT", "f");
    write_file(dir / "BAR.TXT", "b");
    write_file(dir / "$AKIT$AK.VAK", "stale temporary archive");
    RunSettings& s = mutable_run_settings();
    s.command = 'A';
    add_skip_pattern(run_, "FOO.TXT");
    char arg0[] = "vak", arg1[] = "a", plain[] = "FOO.TXT", wild[] = "*.*";
    char* argv[] = {arg0, arg1, plain, wild};
    // The plain name is taken in spite of the skip pattern. The wildcard then adds BAR.TXT, while
    // the file with the form of a temporary archive is left out.
    collect_patterns(run_, true, 4, argv);
    EXPECT_EQ(names(), (std::vector<std::string>{"FOO.TXT", "BAR.TXT"}));
    EXPECT_FALSE(run_.names.skip_patterns_active);  // done with once the disk was searched
    fresh_names();
    // Skip patterns live in the name table, so fresh_names dropped them too. Without the plain
    // name, FOO.TXT must now be absent, which shows that the skip pattern hides it and not the
    // duplicate check.
    add_skip_pattern(run_, "FOO.TXT");
    char* wild_only[] = {arg0, arg1, wild};
    collect_patterns(run_, true, 3, wild_only);
    EXPECT_EQ(names(), (std::vector<std::string>{"BAR.TXT"}));
}

TEST_F(Selection, NoPatternsMeansEveryFileForAddButNothingWithOnlyALabel) {
    InScratchDir dir;
    write_file(dir / "ONE", "1");
    write_file(dir / "TWO.TXT", "2");
    mutable_run_settings().command = 'A';
    char arg0[] = "vak", arg1[] = "a", empty[] = "";
    char* argv[] = {arg0, arg1, empty};
    // The empty argument does not count as a pattern, so the add command falls back to every file,
    // including ONE with no extension.
    collect_patterns(run_, true, 3, argv);
    EXPECT_EQ(names(), (std::vector<std::string>{"ONE", "TWO.TXT"}));
    fresh_names();
    // Asking for the volume label gives the run something to do, so the fallback to every file no
    // longer applies.
    mutable_run_settings().volume_label = true;
    collect_patterns(run_, true, 3, argv);
    EXPECT_TRUE(names().empty());
}

// A long list has its names looked up by several threads before they are
// taken: with one worker and with four, a list of files, a directory, a
// missing name, a FIFO, a repeated name and a nested list selects the same
// files in the same order, with the same lines, into the same archive.
TEST(SelectionOfLongLists, ManyWorkersSelectAsOne) {
    ScratchDir dir;
    std::string list;
    for (int i = 0; i < 300; ++i) {
        std::string name = "F";
        name += std::to_string(i);
        name += ".TXT";
        write_file(dir / name, name + " holds this line\n");
        list += name + "\n";
        if (i == 100) list += "SUB\nMISSING.TXT\nPIPE\nF7.TXT\n@INNER.LST\n";
    }
    ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0755), 0);
    write_file(dir / "SUB/IN.TXT", "in the directory\n");
    ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0644), 0);
    write_file(dir / "INNER.LST", "SUB/IN.TXT\nNOTHERE.TXT\nF3.TXT\n");
    write_file(dir / "NAMES.LST", list);
    std::string first_out, first_archive;
    for (const char* jobs : {"-j1", "-j4"}) {
        RunOptions options = in_dir(dir.path());
        options.one_pipe = true;
        const RunResult r = run_vak({"a", jobs, "ARC", "@NAMES.LST"}, options);
        EXPECT_EQ(r.status, 28) << jobs << ":\n" << r.out;  // errors found: the names not added
        const std::string archive = read_file(dir / "ARC.VAK");
        ASSERT_EQ(std::remove((dir / "ARC.VAK").c_str()), 0);
        if (first_out.empty()) {
            first_out = r.out;
            first_archive = archive;
            continue;
        }
        EXPECT_EQ(r.out, first_out) << jobs;
        EXPECT_TRUE(archive == first_archive) << jobs;
    }
    for (const char* shown : {"MISSING.TXT", "NOTHERE.TXT", "PIPE", "SUB/IN.TXT", "F299.TXT"})
        EXPECT_NE(first_out.find(shown), std::string::npos) << shown << ":\n" << first_out;
}
