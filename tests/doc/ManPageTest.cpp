// Proves the manual page renders without warnings and names every command
// and switch letter the archiver accepts, every row of the switch table
// among them.
#include <gtest/gtest.h>

#include <string>

#include "cli/Switches.h"
#include "tests/support/RunProgram.h"

namespace {
// Checks the manual page twice, once by formatting it with groff and once by searching its source
// text for the entries.
const std::string page = std::string(VAK_SOURCE_DIR) + "/doc/vak.1";
}

TEST(ManPage, RendersWithoutWarnings) {
    // -ww turns on the warnings and -z drops the formatted output. Warnings go to standard error
    // and needn't change the exit status, so r.err has to be empty as well.
    RunResult r = run_program("/bin/sh", {"-c", "groff -man -ww -z '" + page + "'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(ManPage, DescribesEveryCommandAndSwitch) {
    std::string text = read_file(page);
    // The items are raw source lines, macro included. The closing newline matters: without it ".B
    // l" would also be found in ".B lb".
    for (const char* item : {".B a\n", ".B u\n", ".B d\n", ".B x\n", ".B e\n", ".B p\n", ".B t\n",
                             ".B l\n", ".B lb\n", ".B v\n", ".B c\n", ".B s\n", ".BR ma \", \" am\n",
                             ".BR m \", \" mu \", \" um\n", ".B ?\n", ".BR $ ", ".BI a fs\n",
                             ".BI bsio n\n", ".BI c .ext", ".BI da ", ".BI db ", ".BI j n\n", ".B k\n",
                             ".BI m n\n",
                             ".BI o n\n", ".BI p n\n", ".BI q n", ".BR s \", \" S\n", ".BI w dir\n",
                             ".B W\n", ".BI x spec\n", ".BI z digits\n", ".SH EXIT STATUS"})
        EXPECT_NE(text.find(item), std::string::npos) << item;
}

// A switch added to the parser's table is described here too: a letter as
// the first character after a bold macro, a long option as \-\-name.
TEST(ManPage, DescribesEveryRowOfTheSwitchTable) {
    const std::string text = read_file(page);
    for (const SwitchRow& row : switch_rows()) {
        bool found = false;
        if (row.name) {
            found = text.find(std::string("\n.B \\-\\-") + row.name + "\n") != std::string::npos;
        } else {
            for (const char* macro : {"\n.B ", "\n.BI ", "\n.BR "})
                found = found || text.find(macro + std::string(1, row.letter)) != std::string::npos;
        }
        EXPECT_TRUE(found) << row.form;
    }
}
