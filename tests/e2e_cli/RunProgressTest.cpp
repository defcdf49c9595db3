// Proves, with the real archiver on a pseudo-terminal, that a run over
// many entries shows the whole run's progress beside each file's
// percentage ("[12 of 30 files, ...]" for a, "[12 files, 1.2 of 3.4 MiB]"
// for x and t, which go through the archive's bytes), with one thread and
// with workers; that the screen it leaves holds the same lines as before
// (the figure is taken off before every line that stays, and at the end);
// that a short run shows none; and that nothing of it reaches standard
// output or standard error when they are no terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

// The lines a terminal shows after the bytes: CR returns to the line's
// start, LF ends the line, everything else overwrites a column.
std::vector<std::string> screen_of(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column >= line.size()) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    for (std::string& line : lines)
        while (!line.empty() && line.back() == ' ') line.pop_back();
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunProgress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system(("mkdir '" + dir / "t'").c_str()), 0);
        for (int i = 1; i <= 30; ++i) write_file(dir / ("t/f" + std::to_string(i) + ".txt"), std::string(4000, char('a' + i % 26)));
    }
    RunResult on_terminal(const std::vector<std::string>& args) {
        RunOptions options = in_dir(dir.path());
        options.use_pty = true;
        options.timeout_seconds = 60;
        return run_vak(args, options);
    }
    ScratchDir dir;
};

TEST_F(RunProgress, ManyEntriesShowTheWholeRunOnATerminalAndLeaveTheScreenAsItWas) {
    const struct {
        std::vector<std::string> args;
        std::string figure;  // a part of the whole-run figure
        std::string kept;    // a line the run leaves on the screen
    } runs[] = {
        {{"a", "-j1", "one", "t"}, " of 30 files", "% vakmured from T/F30.TXT"},
        {{"a", "-j4", "four", "t"}, " of 30 files", "% vakmured from T/F30.TXT"},
        {{"x", "-j1", "-o1", "one", "out1/"}, " files, ", "CRC ok for out1/T/F30.TXT"},
        {{"x", "-j4", "-o1", "four", "out4/"}, " files, ", "CRC ok for out4/T/F30.TXT"},
        {{"t", "-j1", "one"}, " files, ", "CRC ok for T/F30.TXT"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0] + " " + run.args[1]);
        const RunResult r = on_terminal(run.args);
        ASSERT_EQ(r.status, 0) << r.console;
        EXPECT_TRUE(contains(r.console, run.figure)) << r.console;
        // What stays on the screen: every line as without the figure.
        bool kept = false;
        for (const std::string& line : screen_of(r.console)) {
            EXPECT_FALSE(contains(line, "files") && contains(line, "]")) << line;
            EXPECT_FALSE(contains(line, "% left to")) << line;
            kept = kept || contains(line, run.kept);
        }
        EXPECT_TRUE(kept) << r.console;
        EXPECT_FALSE(contains(r.out + r.err, " files]")) << r.out << r.err;
    }
}

TEST_F(RunProgress, AShortRunOrOneWithoutATerminalShowsNone) {
    const RunResult few = on_terminal({"a", "-j1", "few", "t/f1.txt", "t/f2.txt"});
    EXPECT_EQ(few.status, 0);
    EXPECT_FALSE(contains(few.console, " files]")) << few.console;
    EXPECT_FALSE(contains(few.console, " file]")) << few.console;

    for (const char* j : {"-j1", "-j4"}) {
        const RunResult many = run_vak({"a", j, std::string("many") + j, "t"}, in_dir(dir.path()));
        EXPECT_EQ(many.status, 0);
        EXPECT_FALSE(contains(many.out + many.err, "[")) << many.out << many.err;
        const RunResult x = run_vak({"x", j, "-o1", std::string("many") + j, "out/"}, in_dir(dir.path()));
        EXPECT_EQ(x.status, 0);
        EXPECT_FALSE(contains(x.out + x.err, "[")) << x.out << x.err;
    }
}

}  // namespace
