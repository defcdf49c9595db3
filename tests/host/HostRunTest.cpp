// Proves, with the real archiver, that names and text cross the host
// boundary as users of a UTF-8 system expect: archive names in code page
// 437 extract to their UTF-8 file names and list with the right characters
// in aligned columns, while printed entry data stays as stored; control
// characters of stored names never reach the terminal; accented host names are stored in their code page
// 437 capital form and come back under it; a UTF-8 argument selects the
// code page 437 entry; a host name the code page cannot write is passed
// over with a warning; comments are stored in code page 437 and shown in
// UTF-8; and a console that is no terminal holds every result line once,
// without progress redraws.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // stored name, data

// An archive of stored entries, dated 2020-05-17 12:30.
std::string stored_archive(const Entries& entries) {
    ArchiveBuilder archive;
    for (const auto& [name, data] : entries) {
        TestEntry e;
        e.name = name;
        e.data = data;
        e.date = (40 << 9) | (5 << 5) | 17;
        e.time = (12 << 11) | (30 << 5);
        archive.entry(e);
    }
    return archive.finish();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Characters, not bytes, of UTF-8 text.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (contains(line, part)) found.push_back(line);
    }
    return found;
}

TEST(HostRun, CodePageNamesExtractAndListInUtf8) {
    ScratchDir dir;
    const Entries entries = {
        {"\x82T\x82.TXT", "summer \x82\xC9"},        // éTé, its data in code page 437
        {"\xE0\xE1\xE2\xE3.TXT", "greek"},           // αßΓπ
        {"\x9A\x8E\x99\xA5.TXT", "capitals"},        // ÜÄÖÑ
        {"\xC9\xCD\xBB\xFE.TXT", "box"},             // ╔═╗■
        {"D\x82J\x85\\F\x82.TXT", "in a directory"}, // DéJà\Fé
    };
    write_file(dir / "ARC.VAK", stored_archive(entries));
    const RunResult x = run_vak({"x", "ARC"}, in_dir(dir.path()));
    ASSERT_EQ(x.status, 0) << x.err;
    const std::pair<const char*, const char*> made[] = {
        {"\xC3\xA9T\xC3\xA9.TXT", "summer \x82\xC9"},
        {"\xCE\xB1\xC3\x9F\xCE\x93\xCF\x80.TXT", "greek"},
        {"\xC3\x9C\xC3\x84\xC3\x96\xC3\x91.TXT", "capitals"},
        {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\xA0.TXT", "box"},
        {"D\xC3\xA9J\xC3\xA0/F\xC3\xA9.TXT", "in a directory"},
    };
    for (const auto& [host_name, data] : made) EXPECT_EQ(read_file(dir / host_name), data) << host_name;
    EXPECT_TRUE(contains(x.err, "CRC ok for \xC3\xA9T\xC3\xA9.TXT\n")) << x.err;

    const RunResult l = run_vak({"l", "ARC"}, in_dir(dir.path()));
    ASSERT_EQ(l.status, 0) << l.err;
    const std::vector<std::string> rows = lines_with(l.out, "2020");
    ASSERT_EQ(rows.size(), entries.size()) << l.out;
    EXPECT_EQ(rows[0].substr(0, rows[0].find(".TXT") + 4), "  \xC3\xA9T\xC3\xA9     .TXT") << l.out;
    EXPECT_EQ(rows[3].substr(0, rows[3].find(".TXT") + 4),
              "  \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\xA0    .TXT") << l.out;
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(characters(rows[i]), characters(rows[0])) << "columns line up:\n" << l.out;

    // Entry data is data: printed as stored, not converted.
    const RunResult p = run_vak({"p", "ARC"}, in_dir(dir.path()));
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(contains(p.out, "summer \x82\xC9")) << p.out;
}

TEST(HostRun, ControlCharactersOfStoredNamesAreShownMasked) {
    ScratchDir dir;
    write_file(dir / "ARC.VAK", stored_archive({{"\x1B[2J\x1B]0;X.TXT", "steering"}}));
    const RunResult l = run_vak({"l", "ARC"}, in_dir(dir.path()));
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out.find('\x1B'), std::string::npos) << l.out;
    // The record reader turns each control byte of a name into '_'.
    EXPECT_TRUE(contains(l.out, "_[2J_]0;X")) << l.out;
}

TEST(HostRun, AccentedHostNamesAreStoredInCapitalsAndComeBackSo) {
    for (const char* given : {"caf\xC3\xA9.txt", "*.TXT"}) {
        SCOPED_TRACE(given);
        ScratchDir dir, elsewhere;
        write_file(dir / "caf\xC3\xA9.txt", "coffee");
        const RunResult a = run_vak({"a", "ARC", given}, in_dir(dir.path()));
        ASSERT_EQ(a.status, 0) << a.err;
        const std::string archive = read_file(dir / "ARC.VAK");
        EXPECT_TRUE(contains(archive, "CAF\x90.TXT")) << "bytes 43 41 46 90 2E 54 58 54";
        EXPECT_TRUE(contains(a.err, " CAF\xC3\x89.TXT\n")) << a.err;

        write_file(elsewhere / "ARC.VAK", archive);
        const RunResult x = run_vak({"x", "ARC"}, in_dir(elsewhere.path()));
        ASSERT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(read_file(elsewhere / "CAF\xC3\x89.TXT"), "coffee");
        EXPECT_FALSE(file_exists(elsewhere / "caf\xC3\xA9.txt"));
    }
}

TEST(HostRun, AUtf8ArgumentSelectsTheCodePageEntry) {
    ScratchDir dir;
    write_file(dir / "ARC.VAK", stored_archive({{"M\x9ALLER.TXT", "umlaut"}, {"MULLER.TXT", "plain"}}));
    const RunResult l = run_vak({"l", "ARC", "m\xC3\xBCller.txt"}, in_dir(dir.path()));
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(contains(l.out, "  M\xC3\x9CLLER  .TXT")) << l.out;
    EXPECT_FALSE(contains(l.out, "MULLER")) << l.out;
    EXPECT_TRUE(contains(l.out, "    1 files.")) << l.out;
}

TEST(HostRun, AHostNameTheCodePageCannotWriteIsPassedOver) {
    ScratchDir dir;
    write_file(dir / "a\xE6\xBC\xA2.txt", "kanji");
    write_file(dir / "b.txt", "plain");
    const RunResult a = run_vak({"a", "ARC", "*.TXT"}, in_dir(dir.path()));
    ASSERT_EQ(a.status, 28) << "a file left out is an error: " << a.err;
    EXPECT_TRUE(contains(a.err, "Skipping a\xE6\xBC\xA2.txt: name cannot be written as a DOS name")) << a.err;
    const RunResult l = run_vak({"l", "ARC"}, in_dir(dir.path()));
    EXPECT_TRUE(contains(l.out, "  B       .TXT")) << l.out;
    EXPECT_TRUE(contains(l.out, "    1 files.")) << l.out;
}

TEST(HostRun, CommentsAreStoredInTheCodePageAndShownInUtf8) {
    ScratchDir dir;
    write_file(dir / "A.TXT", "entry");
    ASSERT_EQ(run_vak({"a", "ARC", "A.TXT"}, in_dir(dir.path())).status, 0);
    write_file(dir / "BOX.TXT", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9\n");  // ╔═╗ café
    const RunResult c = run_vak({"c", "ARC", "BOX.TXT"}, in_dir(dir.path()));
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_FALSE(contains(c.err, "'?'")) << "every character has a form";
    EXPECT_TRUE(contains(read_file(dir / "ARC.VAK"), "\xC9\xCD\xBB caf\x82\n"));

    RunOptions on_terminal = in_dir(dir.path());
    on_terminal.use_pty = true;
    const RunResult l = run_vak({"l", "ARC"}, on_terminal);
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(contains(l.console, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9")) << l.console;

    write_file(dir / "KANJI.TXT", "\xE6\xBC\xA2\xE5\xAD\x97 ok\n");  // 漢字
    const RunResult k = run_vak({"c", "ARC", "KANJI.TXT"}, in_dir(dir.path()));
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(count_of(k.err, "'?'"), 1u) << "one warning:\n" << k.err;
    EXPECT_TRUE(contains(read_file(dir / "ARC.VAK"), "?? ok\n"));
}

TEST(HostRun, AConsoleThatIsNoTerminalHoldsEachResultOnceWithoutRedraws) {
    ScratchDir dir;
    std::string noise;
    std::uint32_t x = 99;
    for (int i = 0; i < 400000; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    write_file(dir / "NOISE.BIN", noise);
    std::string text;
    while (text.size() < 300000) text += "a line of text that packs well\n";
    write_file(dir / "TEXT.TXT", text);
    const RunResult a = run_vak({"a", "ARC", "NOISE.BIN", "TEXT.TXT"}, in_dir(dir.path()));
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(count_of(a.err, "Stored NOISE.BIN\n"), 1u) << a.err;
    EXPECT_EQ(count_of(a.err, "% vakmured from TEXT.TXT\n"), 1u) << a.err;
    ScratchDir elsewhere;
    write_file(elsewhere / "ARC.VAK", read_file(dir / "ARC.VAK"));
    for (const char* command : {"t", "x"}) {
        const RunResult r = run_vak({command, "ARC"}, in_dir(elsewhere.path()));
        ASSERT_EQ(r.status, 0) << command << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << command << " redraws:\n" << r.err;
        EXPECT_EQ(count_of(r.err, "CRC ok for "), 2u) << command << r.err;
        EXPECT_FALSE(contains(r.err, "% left")) << command << r.err;
    }
    EXPECT_EQ(a.err.find('\r'), std::string::npos) << a.err;
}

}  // namespace
