// Proves the text conversions at the host boundary that the programs'
// output relies on: the console line emulated for a console that is no
// terminal leaves each line as a screen would finally show it (redraws,
// overwrites, backspaces, blanks and UTF-8 characters counted as one
// column); host text becomes code page 437 with '?' for what the code page
// lacks; and text shown to people cannot carry terminal control sequences.
#include <gtest/gtest.h>

#include <string>

#include "dos/ConsoleLine.h"
#include "dos/Dos.h"
#include "dos/HostNames.h"

namespace {

std::string emulated(const std::string& console_bytes, std::string* pending = nullptr) {
    dos::detail::ConsoleLine line;
    std::string out;
    line.put(console_bytes.data(), console_bytes.size(), out);
    std::string rest;
    line.take_pending(rest);
    if (pending) *pending = rest;
    return out;
}

TEST(ConsoleLine, LeavesWhatAScreenWouldShow) {
    struct Case {
        const char* what;
        std::string bytes, lines, pending;
    };
    const Case cases[] = {
        {"progress counted down, cleared, result written",
         "   % left to test of A.TXT\r100\r 50\r  0\r                          \rCRC ok for A.TXT\r\n",
         "CRC ok for A.TXT\n", ""},
        {"a shorter text overwrites the start only",
         "Unvakmuring B.BIN \b|\b/\b \rCRC Ok for \r\n", "CRC Ok for  B.BIN\n", ""},
        {"a cleared status line is dropped, an empty line kept",
         "Scanning...\r           \r\r\nhello\n\nbye\n", "hello\n\nbye\n", ""},
        {"trailing blanks are trimmed, the unfinished line waits",
         "done   \r\nhalf", "done\n", "half"},
        {"a UTF-8 character is one column",
         "CAF\xC3\x89 \xE2\x95\x94\rcafe\n", "cafe \xE2\x95\x94\n", ""},
        {"backspace stops at the start", "\b\bab\b\b\bX\n", "Xb\n", ""},
    };
    for (const Case& c : cases) {
        std::string pending;
        EXPECT_EQ(emulated(c.bytes, &pending), c.lines) << c.what;
        EXPECT_EQ(pending, c.pending) << c.what;
    }
}

TEST(ConsoleLine, ALineLongerThanItsWidthWraps) {
    const std::size_t width = dos::detail::ConsoleLine::WIDTH;
    const std::string full(width, 'x');
    EXPECT_EQ(emulated(full + "yz\n"), full + "\nyz\n");
    // Text fed in pieces is the same text.
    dos::detail::ConsoleLine line;
    std::string out;
    for (char c : std::string("ab\rA")) line.put(&c, 1, out);
    line.put("\n", 1, out);
    EXPECT_EQ(out, "Ab\n");
}

TEST(HostText, BecomesCodePage437WithMarksForWhatItLacks) {
    struct Case {
        std::string utf8;
        std::size_t max_chars;
        std::string cp437;
        bool exact;
    };
    const Case cases[] = {
        {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 box\n", 100, "\xC9\xCD\xBB box\n", true},
        {"caf\xC3\xA9\tok\r\n", 100, "caf\x82\tok\r\n", true},
        {"\xEF\xBB\xBFwith mark", 100, "with mark", true},
        {"\xE6\xBC\xA2 and \xE2\x82\xAC", 100, "? and ?", false},
        {"bad\xFF" "byte", 100, "bad?byte", false},
        {"cut \xC3", 100, "cut ?", false},
        {std::string("nul\0inside", 10), 100, std::string("nul\0inside", 10), true},
        {"\xC3\xBC\xC3\xBC\xC3\xBC\xE6\xBC\xA2", 3, "\x81\x81\x81", true},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(dos::text_to_cp437(c.utf8.data(), c.utf8.size(), c.max_chars, out), c.exact) << c.utf8;
        EXPECT_EQ(out, c.cp437) << c.utf8;
    }
}

TEST(HostText, ShownTextCannotSteerTheTerminal) {
    const std::string shown = dos::detail::terminal_form_of_cp437("\x1B[2J\x07\b\t\n\r\x01\x7F\x9B\xC9", 13);
    EXPECT_EQ(shown, "?[2J\a\b\t\n\r??\xC2\xA2\xE2\x95\x94");
}

}  // namespace
