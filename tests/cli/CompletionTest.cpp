// Proves the bash completion script (completion/vak.bash) against the built
// program, and the zsh one (completion/_vak) in an interactive zsh driven
// through its own pseudo-terminal module: command words, the switches of the switch table, archive names,
// the entry names of an archive after it (names with spaces, matched
// without regard to case, a typed backslash escape), the directories x
// takes to extract into, files for the adding commands, nothing and no
// message for a missing archive, only names after "--", and that the
// listing it runs shows nothing
// on the user's terminal. Each shell's tests are skipped where it is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/Switches.h"
#include "tests/support/RunProgram.h"

namespace {

const std::string BASH = "/bin/bash";
const std::string ZSH = "/usr/bin/zsh";
const std::string SCRIPT = std::string(VAK_SOURCE_DIR) + "/completion/vak.bash";

// Loads the script in a fresh shell, fills COMP_WORDS (the program's path
// first) and COMP_CWORD for the last word, calls the completion function
// and gives back COMPREPLY in order.
const char* COMPLETE = "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _vak;"
                       " printf '%s\\n' \"${COMPREPLY[@]}\"";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at) lines.push_back(text.substr(at, end - at));
    return lines;
}

// Starts an interactive zsh on a terminal of its own with the completion
// folder in its fpath, types each line given with a Tab after it, then
// kills the line and echoes a mark, and prints what the terminal showed
// up to the mark after "== " and the line typed.
const char* ZSH_DRIVER = R"(zmodload zsh/zpty || exit 2
dir=$1 work=$2 bin=$3; shift 3
zpty z zsh -f -i
zpty -w z "PS1='>'; fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D; PATH=${(q)bin}:\$PATH; cd ${(q)work}; echo RE''ADY"
zpty -r z out '*READY*'
# Each line is typed with its Tab, and only once what the completion
# shows has appeared are the rest of the keys sent: keys typed ahead let
# the line editor leave out its redisplay, and the listing with it.
while (( $# >= 2 )); do
  typed=$1 shown=$2; shift 2
  zpty -w -n z "$typed"$'\t'
  zpty -r z out "*${(b)shown}*"
  zpty -w -n z $'\x15'"echo DO''NE"$'\n'
  zpty -r z rest '*DONE*'
  print -r -- "== $typed"
  print -r -- "$out$rest"
done
zpty -d z
)";

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!file_exists(BASH) && !file_exists(ZSH)) GTEST_SKIP() << "neither bash nor zsh";
        // The archive's files live elsewhere, so that only the archive,
        // the other archives and a folder are in the completion's folder.
        ScratchDir tree;
        mkdir((tree / "DOCS").c_str(), 0777);
        mkdir((tree / "SRC").c_str(), 0777);
        write_file(tree / "DOCS/READ ME.TXT", "read me\n");
        write_file(tree / "DOCS/NOTES.TXT", "notes\n");
        write_file(tree / "SRC/MAIN.C", "int main() {}\n");
        write_file(tree / "NOTE", "a comment that stays off the screen\n");
        ASSERT_EQ(run_vak({"a", "-s", dir_ / "ARC", "DOCS", "SRC"}, in_dir(tree.path())).status, 0);
        ASSERT_EQ(run_vak({"c", dir_ / "ARC", tree / "NOTE"}, in_dir(tree.path())).status, 0);
        for (const char* name : {"Mixed.Vak", "old.exe", "other.txt"}) write_file(dir_ / name, "x");
        mkdir((dir_ / "out").c_str(), 0777);
    }

    RunResult run(std::vector<std::string> words, RunOptions options = {}) {
        std::vector<std::string> args = {"--norc", "--noprofile", "-c", COMPLETE, SCRIPT, VAK_BINARY};
        args.insert(args.end(), words.begin(), words.end());
        if (options.cwd.empty()) options.cwd = dir_.path();
        return run_program(BASH, args, options);
    }

    std::vector<std::string> complete(std::vector<std::string> words) {
        const RunResult r = run(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> found = lines_of(r.out);
        std::sort(found.begin(), found.end());
        return found;
    }

    ScratchDir dir_;
};

using Words = std::vector<std::string>;

}  // namespace

TEST_F(Completion, WordsSwitchesArchivesAndEntries) {
    if (!file_exists(BASH)) GTEST_SKIP() << "no bash";
    struct Case {
        Words words;  // after the program's name; the last is completed
        Words expected;
    };
    const Case cases[] = {
        {{"l"}, {"l", "lb"}},
        {{"x", "-q"}, {"-q", "-q+"}},
        {{"x", "--v"}, {"--version"}},
        {{"x", ""}, {"ARC.VAK", "Mixed.Vak", "old.exe", "out"}},
        {{"x", "-o1", "M"}, {"Mixed.Vak"}},
        {{"t", "ARC", ""}, {"DOCS/NOTES.TXT", "DOCS/READ ME.TXT", "SRC/MAIN.C"}},
        {{"x", "ARC", ""}, {"DOCS/NOTES.TXT", "DOCS/READ ME.TXT", "SRC/MAIN.C", "out"}},
        {{"l", "-p2", "ARC.VAK", "docs/r"}, {"DOCS/READ ME.TXT"}},
        {{"e", "ARC", "DOCS/READ\\ M"}, {"DOCS/READ ME.TXT"}},
        {{"x", "ARC", "SRC/MAIN.C", "o"}, {"out"}},
        {{"a", "NEW", ""}, {"ARC.VAK", "Mixed.Vak", "old.exe", "other.txt", "out"}},
        {{"l", "MISSING", ""}, {}},
        // After "--" only names: no switch forms, and the archive is found
        // past it.
        {{"t", "ARC", "--", "-"}, {}},
        {{"t", "--", "ARC", "S"}, {"SRC/MAIN.C"}},
        {{"l", "other.txt", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(complete(c.words), c.expected) << shown;
    }
}

// Every command word, and every switch of the parser's table by the letter
// or name it is typed with ("-bsio" for b), so that a new switch is
// completed too.
TEST_F(Completion, EveryCommandWordAndEverySwitch) {
    if (!file_exists(BASH)) GTEST_SKIP() << "no bash";
    const Words words = complete({""});
    for (const char* word : {"a", "u", "m", "mu", "am", "ma", "um", "d", "x", "e", "p", "t", "l", "v", "lb", "c", "s",
                             "--help", "--version"})
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
    const Words switches = complete({"a", "-"});
    for (const SwitchRow& row : switch_rows()) {
        const std::string typed = row.name ? std::string("--") + row.name : std::string("-") + row.letter;
        const auto completes = [&typed](const std::string& form) { return form.starts_with(typed); };
        EXPECT_TRUE(std::any_of(switches.begin(), switches.end(), completes)) << typed;
    }
}

// The listing behind the entry names says things on the terminal (the
// archive's comment); in an interactive shell on a terminal none of it
// may reach the screen while the user completes a name.
TEST_F(Completion, TheListingShowsNothingOnTheTerminal) {
    if (!file_exists(BASH)) GTEST_SKIP() << "no bash";
    RunOptions on_terminal;
    on_terminal.use_pty = true;
    on_terminal.key_delay_ms = 0;
    std::vector<std::string> args = {"--norc", "--noprofile", "-i", "-c", COMPLETE, SCRIPT, VAK_BINARY, "t", "ARC", "D"};
    on_terminal.cwd = dir_.path();
    const RunResult r = run_program(BASH, args, on_terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("DOCS/READ ME.TXT\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.console.find("comment"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Scanning"), std::string::npos) << r.console;
}

// The zsh completion on a real terminal: what one Tab shows after each
// line typed, and never a word of the archive's comment.
TEST_F(Completion, ZshCompletesOnItsTerminal) {
    if (!file_exists(ZSH)) GTEST_SKIP() << "no zsh";
    ScratchDir driver;
    write_file(driver / "drive.zsh", ZSH_DRIVER);
    std::string bin = VAK_BINARY;
    bin.erase(bin.rfind('/'));
    struct Case {
        const char* typed;
        const char* shown;  // on the terminal after the Tab
    };
    const Case cases[] = {
        {"vak t ARC docs/r", "DOCS/READ\\ ME.TXT"},
        {"vak x -q", "-q+"},
        {"vak x ", "ARC.VAK"},
        {"vak x ", "Mixed.Vak"},
        {"vak x ARC o", "vak x ARC out"},  // the folder, its / marked apart
        {"vak l", "lb"},
    };
    std::vector<std::string> args = {"-f", driver / "drive.zsh", std::string(VAK_SOURCE_DIR) + "/completion",
                                     dir_.path(), bin};
    for (const Case& c : cases) {
        args.push_back(c.typed);
        args.push_back(c.shown);
    }
    RunOptions options;
    options.timeout_seconds = 60;
    const RunResult r = run_program(ZSH, args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t at = 0;
    for (const Case& c : cases) {
        const std::string head = std::string("== ") + c.typed + "\n";
        at = r.out.find(head, at);
        ASSERT_NE(at, std::string::npos) << c.typed;
        const std::size_t end = r.out.find("\n== ", at + head.size());
        const std::string shown = r.out.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at);
        EXPECT_NE(shown.find(c.shown), std::string::npos) << c.typed << ": " << shown;
        at += head.size();
    }
    EXPECT_EQ(r.out.find("comment"), std::string::npos) << r.out;
}
