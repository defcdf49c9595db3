// Proves the reading commands through the real program: listings byte for
// byte in the C locale and in one with day-month-year dates and a 12-hour
// clock, the overwrite prompt answered on a terminal, the early end of a
// walk over plain names, p's output (the bytes unchanged and nothing else), t with z1, CRC errors ending with
// error 28, unknown methods passed over, hostile names kept inside the
// destination, and the c command writing, replacing and showing comments.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/ops_read/OpsReadSupport.h"

namespace {

constexpr std::uint16_t MARCH_7_1994 = 0x1C67;
constexpr std::uint16_t TIME_9_05_06 = 0x48A3;

bool locale_available(const char* name) {
    const std::string command = std::string("locale -a 2>/dev/null | grep -qix '") + name + "'";
    return std::system(command.c_str()) == 0;
}

class EndToEnd : public ::testing::Test {
protected:
    RunResult vak(const std::vector<std::string>& args, RunOptions options = {}) {
        options.cwd = dir_.path();
        if (options.env.empty()) options.env = {"LC_ALL=C"};
        return run_vak(args, options);
    }
    void make_archive(const std::string& records) {
        write_file(archive_, archive_of(records));
        dos::DosDateTime when;
        when.date = 0x1D21;  // 1 September 1994
        when.time = 0x6000;  // 12:00:00
        dos::set_file_time(archive_.c_str(), when);
    }
    std::string listing_of(const std::string& out) { return out.substr(out.find("Processing")); }
    ScratchDir dir_;
    std::string archive_ = dir_ / "ARC.VAK";
};

std::string hex(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// What the terminal showed, without carriage returns (the terminal adds
// its own before each line feed).
std::string screen(const RunResult& r) {
    std::string text;
    for (char c : r.console)
        if (c != '\r') text += c;
    return text;
}

FileHeader dated(const std::string& name, const std::string& data) {
    return stored_header(name, data, MARCH_7_1994, TIME_9_05_06);
}

}  // namespace

TEST_F(EndToEnd, ListingInTwoLocales) {
    make_archive(entry_bytes(dated("A.TXT", "alpha\n"), "alpha\n") +
                 entry_bytes(dated("SUB/B.TXT", "beta"), "beta"));
    struct Case {
        const char* locale;
        std::string entry_date, archive_date;
    };
    const Case cases[] = {
        {"C", "03/07/1994  9:05:06", "09/01/1994 12:00:00"},
        {"el_GR.utf8", "07/03/1994  9:05 am", "01/09/1994 12:00 pm"},
    };
    for (const Case& c : cases) {
        if (!locale_available(c.locale)) {
            // .ci/run generates it; a machine without it cannot show this form.
            GTEST_SKIP() << "locale " << c.locale << " is not generated on this machine";
        }
        RunOptions options;
        options.env = {std::string("LC_ALL=") + c.locale};
        const RunResult r = vak({"l", "ARC"}, options);
        EXPECT_EQ(r.status, 0);
        const std::string want =
            "Processing ARC.VAK.\n"
            "Filename         Original Compressed Vak'd  Last modification  MPASHR CRC\n"
            "-------------- ---------- ---------- ----- ------------------- ------ --------\n"
            "  A       .TXT          6          6   0.0 " + c.entry_date + " 0.A... " + hex(crc_of("alpha\n")) + "\n"
            "  B       .TXT          4          4   0.0 " + c.entry_date + " 0/A... " + hex(crc_of("beta")) + "\n"
            "============== ========== ========== ===== ===================\n"
            "    2 files.           10         10   0.0 " + c.archive_date + "\n";
        EXPECT_EQ(listing_of(r.out), want) << c.locale;
    }
}

TEST_F(EndToEnd, OverwritePromptOnTheTerminal) {
    std::string records;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
        write_file(dir_ / name, "old");
        records += entry_bytes(dated(name, "new"), "new");
    }
    make_archive(records);
    RunOptions options;
    options.use_pty = true;
    options.keys = "yn\r\x1b";
    RunResult r = vak({"x", "-o2", "ARC"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.console.find("Overwrite A.TXT (y/N/all)? "), std::string::npos) << r.console;
    EXPECT_EQ(read_file(dir_ / "A.TXT"), "new");
    for (const char* name : {"B.TXT", "C.TXT", "D.TXT"}) EXPECT_EQ(read_file(dir_ / name), "old") << name;

    // "a" answers this prompt and every later one.
    options.keys = "a";
    r = vak({"x", "-o2", "ARC"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"B.TXT", "C.TXT", "D.TXT"}) EXPECT_EQ(read_file(dir_ / name), "new") << name;
    EXPECT_EQ(r.console.find("Overwrite C.TXT"), std::string::npos) << r.console;
}

TEST_F(EndToEnd, PlainNameEndsTheWalkAtItsFirstMatch) {
    // A record with a wrong header sum follows the match: reading on would
    // end with error 19.
    std::string broken = entry_bytes(dated("Z.TXT", "z"), "z");
    broken[1] ^= 0x55;
    make_archive(entry_bytes(dated("SUB/A.TXT", "first"), "first") +
                 entry_bytes(dated("A.TXT", "second"), "second") + broken);
    RunResult r = vak({"x", "ARC", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "SUB/A.TXT"), "first");
    EXPECT_FALSE(file_exists(dir_ / "A.TXT"));
    r = vak({"t", "ARC", "*.TXT"});
    EXPECT_EQ(r.status, ERR_HEADER_SUM);
}

// Standard output of p is the entry's bytes and nothing else, so that it
// can be redirected into a file or piped; the banner, the archive line and
// the count go to the console.
TEST_F(EndToEnd, PrintWritesTheDataUnchanged) {
    std::string data;
    for (int i = 0; i < 512; ++i) data += static_cast<char>(i * 7 % 256);
    data += "A\nB\r\n";
    make_archive(entry_bytes(dated("F.BIN", data), data) + entry_bytes(dated("A.TXT", "A\nB"), "A\nB"));
    RunResult r = vak({"p", "ARC", "F.BIN"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data);
    EXPECT_NE(r.err.find("(/? for help)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Processing ARC.VAK."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("    1 files."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CRC ok"), std::string::npos) << r.err;

    r = vak({"p", "ARC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data + "A\nB");
    EXPECT_NE(r.err.find("    2 files."), std::string::npos) << r.err;

    // The other commands keep their lines on standard output.
    r = vak({"t", "ARC"});
    EXPECT_NE(r.out.find("Processing ARC.VAK."), std::string::npos) << r.out;
}

TEST_F(EndToEnd, CrcErrorsEndWithError28AndTerseTestingHidesOnlyGoodNews) {
    FileHeader bad = dated("BAD.TXT", "data");
    bad.crc ^= 0x100;
    make_archive(entry_bytes(dated("GOOD.TXT", "good"), "good") + entry_bytes(bad, "data"));
    RunOptions options;
    options.use_pty = true;
    options.keys = " ";  // ends the pause after the fatal message
    RunResult r = vak({"t", "-z1", "ARC"}, options);
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND);
    EXPECT_NE(r.console.find("CRC-error in BAD.TXT"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("CRC ok for"), std::string::npos) << r.console;

    r = vak({"x", "ARC"});
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND);
    EXPECT_EQ(read_file(dir_ / "BAD.TXT"), "data");
    EXPECT_EQ(read_file(dir_ / "GOOD.TXT"), "good");
}

TEST_F(EndToEnd, UnknownMethodIsReportedAndPassedOver) {
    FileHeader odd = dated("ODD.TXT", "odd!");
    odd.method = 7;
    make_archive(entry_bytes(odd, "odd!") + entry_bytes(dated("NEXT.TXT", "next"), "next"));
    const RunResult r = vak({"x", "ARC"});
    // Regression: an entry left unextracted used to end with status 0.
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND) << r.err;
    EXPECT_NE(r.err.find("Unknown method: 7\n"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir_ / "ODD.TXT"));
    EXPECT_EQ(read_file(dir_ / "NEXT.TXT"), "next");
}

TEST_F(EndToEnd, HostileNamesStayInsideTheDestination) {
    std::string records;
    for (const char* name : {"../UP.TXT", "\\ROOT.TXT", "C:\\..\\DRIVE.TXT", "D:OTHER.TXT"})
        records += entry_bytes(dated(name, name), name);
    make_archive(records);
    const std::string out = dir_ / "OUT";
    const RunResult r = vak({"x", "ARC", "OUT/"});
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND);
    EXPECT_NE(r.err.find("Skipping ../UP.TXT: path leaves the destination"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir_ / "UP.TXT"));
    EXPECT_FALSE(file_exists(dir_ / "DRIVE.TXT"));
    EXPECT_EQ(read_file(out + "/ROOT.TXT"), "\\ROOT.TXT");
    EXPECT_EQ(read_file(out + "/OTHER.TXT"), "D:OTHER.TXT");
}

TEST_F(EndToEnd, CommentIsWrittenReplacedAndShown) {
    // c on a name that is not an archive yet: the comment and nothing else.
    write_file(dir_ / "NOTE", "first\r\n");
    RunResult r = vak({"c", "ARC", "NOTE"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string first_block = block_bytes(BLOCK_COMMENT, le16(6) + std::string(1, '\0') +
                                                                   le32(crc_of("first\n")) + "first\n");
    EXPECT_EQ(read_file(archive_), archive_of(first_block));

    // Entries keep their place; the new comment replaces the old one right
    // after the header, and the old one is shown on the way.
    const std::string entry = entry_bytes(dated("A.TXT", "a"), "a");
    write_file(archive_, archive_of(first_block + entry));
    write_file(dir_ / "NOTE", "second");
    RunOptions options;
    options.use_pty = true;
    r = vak({"c", "ARC", "NOTE"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(screen(r).find("first\n"), std::string::npos) << r.console;
    const std::string second_block = block_bytes(BLOCK_COMMENT, le16(6) + std::string(1, '\0') +
                                                                    le32(crc_of("second")) + "second");
    EXPECT_EQ(read_file(archive_), archive_of(second_block + entry));

    // Shown on the terminal, never on standard output.
    r = vak({"l", "ARC"}, options);
    EXPECT_NE(screen(r).find("second\n"), std::string::npos) << r.console;
    EXPECT_EQ(r.out.find("second"), std::string::npos);
}

TEST_F(EndToEnd, WrongCommentCrcEndsWithError28) {
    const std::string block = block_bytes(BLOCK_COMMENT, le16(5) + std::string(1, '\0') +
                                                             le32(crc_of("hello") ^ 1) + "hello");
    make_archive(block + entry_bytes(dated("A.TXT", "a"), "a"));
    RunOptions options;
    options.use_pty = true;
    options.keys = " ";  // ends the pause after the fatal message
    const RunResult r = vak({"t", "ARC"}, options);
    EXPECT_EQ(r.status, ERR_ERRORS_FOUND);
    EXPECT_NE(screen(r).find("hello\n\nCRC-error in comment\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("CRC ok for A.TXT"), std::string::npos);
}

TEST_F(EndToEnd, KeyboardCommentIsCutAtTheLimitPackedAndShownWhole) {
    std::string typed;
    while (typed.size() < 9000) typed += "a line typed at the keyboard\n";
    RunOptions options;
    options.stdin_data = typed;
    RunResult r = vak({"c", "ARC", "con"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string archive = read_file(archive_);
    ASSERT_GT(archive.size(), 18u);
    const std::string block = archive.substr(8);
    const std::size_t length = static_cast<std::uint8_t>(block[1]) | static_cast<std::uint8_t>(block[2]) << 8;
    EXPECT_EQ(block[0], BLOCK_COMMENT);
    EXPECT_EQ(block.substr(3, 2), le16(8192));
    EXPECT_EQ(block[5], 4);  // packed with the default method
    EXPECT_LT(length, 8192u / 4);
    EXPECT_EQ(block.substr(6, 4), le32(crc_of(typed.substr(0, 8192))));

    r = vak({"t", "ARC"});
    EXPECT_EQ(r.status, 128) << r.err;  // a comment alone: no entry tested
    // The console without a terminal: each line once, LF-terminated.
    EXPECT_NE(r.err.find(typed.substr(0, 8192) + "\n"), std::string::npos);
}
