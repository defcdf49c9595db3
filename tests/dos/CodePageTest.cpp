// Proves the code page 437 boundary: the built-in table agrees with the C
// library's own CP437 conversion for every printable byte and round-trips;
// UTF-8 is decoded strictly; the DOS file-name upper case; and host names
// in UTF-8 are found, created and listed through their code page 437 form,
// while names without one are passed over.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/Dos.h"
#include "tests/dos/InScratchDir.h"
#include "tests/support/InChild.h"

namespace {

// Converts one byte with a freshly opened iconv descriptor and is the reference the built-in table
// is measured against. Failures come back as bracketed text, which no single converted character
// can equal, so a failed conversion shows up as a mismatch and not as an empty string.
std::string iconv_cp437_to_utf8(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    char in[1] = {static_cast<char>(byte)};
    // A code page 437 character needs at most three bytes in UTF-8, so eight are ample. iconv
    // advances out_p and writes no terminator, which is why the length is taken from the pointer
    // difference.
    char out[8];
    char* in_p = in;
    char* out_p = out;
    size_t in_left = 1, out_left = sizeof out;
    size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<unconvertible>";
    return std::string(out, static_cast<std::size_t>(out_p - out));
}

TEST(CodePage, TableMatchesTheCLibraryAndRoundTrips) {
    // Probing with 'A' tells a missing converter from a wrong table: without one the helper
    // returns its marker text and the test is skipped.
    if (iconv_cp437_to_utf8('A') != "A") GTEST_SKIP() << "the C library has no CP437 conversion";
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F) continue;
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        // The zero ends the C string that cp437_to_utf8 reads. The loop starts at 0x20, so the
        // byte under test is never itself the terminator.
        const char one[2] = {static_cast<char>(b), 0};
        std::string utf8 = dos::cp437_to_utf8(one);
        EXPECT_EQ(utf8, iconv_cp437_to_utf8(static_cast<unsigned char>(b)));
        std::string back;
        ASSERT_TRUE(dos::utf8_to_cp437(utf8.c_str(), back));
        EXPECT_EQ(back, std::string(one));
    }
}

TEST(CodePage, Utf8IsDecodedStrictly) {
    // The field cp437 is compared only when converts is true, while argument is checked for each
    // row, because argument_to_cp437 yields text even for input that utf8_to_cp437 refuses.
    struct Case { const char* utf8; bool converts; const char* cp437; const char* argument; };
    const Case cases[] = {
        {"plain.txt", true, "plain.txt", "plain.txt"},
        {"M\xC3\xBCller", true, "M\x81ller", "M\x81ller"},              // ü
        {"\xE2\x96\x91\xCE\xB1", true, "\xB0\xE0", "\xB0\xE0"},          // ░ α
        {"\xE6\x97\xA5.txt", false, "", "?.txt"},                        // no CP437 form
        {"\xF0\x9F\x98\x80", false, "", "?"},                            // 4-byte character
        {"bad\xFF", false, "", "bad?"},                                   // not UTF-8
        {"\xC0\xAF", false, "", "??"},                                    // overlong '/'
        {"\xED\xA0\x80", false, "", "???"},                               // surrogate
        {"\xC3", false, "", "?"},                                         // cut short
        {"tab\there", false, "", "tab\there"},                            // control character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string out;
        EXPECT_EQ(dos::utf8_to_cp437(c.utf8, out), c.converts);
        if (c.converts) {
            EXPECT_EQ(out, c.cp437);
        }
        EXPECT_EQ(dos::argument_to_cp437(c.utf8), c.argument);
    }
    // ESC, the stray FF and the pair C2 9B each become one '?'. That pair is valid UTF-8 for the
    // control character U+009B, so checking validity alone would let it through. The literal is
    // split because "\x9Bc" would be read as one longer hex escape.
    EXPECT_EQ(dos::host_text_for_display("a\x1B[2Jb\xFF\xC2\x9B" "c\xC3\xBC"), "a?[2Jb??c\xC3\xBC");
}

TEST(CodePage, FileNameUpperCase) {
    // Letters whose accented capital exists in the code page map to it, such as 0x82 to 0x90; the
    // others fall back to the plain letter, such as 0x83 to 'A'.
    const std::pair<int, int> changed[] = {
        {0x82, 0x90}, {0x81, 0x9A}, {0x84, 0x8E}, {0x86, 0x8F},
        {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0x83, 'A'}, {0x85, 'A'},
        {0xA0, 'A'}, {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'},
        {0x8D, 'I'}, {0xA1, 'I'}, {0x93, 'O'}, {0x95, 'O'}, {0xA2, 'O'}, {0x96, 'U'},
        {0x97, 'U'}, {0xA3, 'U'}, {0x98, 'Y'},
    };
    for (int c = 0; c < 256; ++c) {
        // Bytes outside a-z and the table keep themselves as the expected value, so the loop also
        // catches a byte that is changed by mistake.
        int want = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
        for (const auto& [from, to] : changed)
            if (from == c) want = to;
        EXPECT_EQ(dos::cp437_upper(static_cast<std::uint8_t>(c)), want) << "byte " << c;
    }
}

using CodePageNames = InScratchDir;

TEST_F(CodePageNames, HostNamesAreSeenAndMadeThroughTheirCodePageForm) {
    write_file("M\xC3\xBCller.txt", "mueller");           // Müller.txt
    write_file("\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon");  // no code page 437 form
    write_file("bad\xFF.txt", "latin1");                  // not UTF-8
    std::vector<std::string> found;
    dos::DirectorySearch search;
    dos::FindResult r;
    for (bool more = search.first("*.TXT", 0, r); more; more = search.next(r)) found.push_back(r.name);
    // Both stages show in the result: the host's C3 BC becomes 0x81, and upper-casing turns that
    // into 0x9A. Comparing the whole list also proves that the other two files, whose extensions
    // fit the pattern, were passed over.
    EXPECT_EQ(found, std::vector<std::string>{"M\x9ALLER.TXT"});

    dos::File f;
    // The lookup must ignore case for 0x81 and 0x9A as it does for ASCII letters, since the host
    // name holds the lower-case form.
    for (const char* name : {"M\x9ALLER.TXT", "m\x81ller.txt", "M\x81LLER.TXT"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(f.open(name, dos::File::Mode::read));
        EXPECT_EQ(f.length(), 7u);
        f.close();
    }
    // A new name is converted but not upper-cased: 0x82 stays the lower-case letter on the host,
    // and 0x90 below stays the capital.
    ASSERT_TRUE(f.open("\x82T\x82.TXT", dos::File::Mode::create));  // éTé.TXT
    f.close();
    EXPECT_TRUE(file_exists("\xC3\xA9T\xC3\xA9.TXT"));
    EXPECT_TRUE(dos::make_directory("\x90T\x90"));                 // ÉTÉ
    EXPECT_TRUE(file_exists("\xC3\x89T\xC3\x89"));
}

TEST(CodePage, OutputIsWrittenAsUtf8) {
    const ChildResult r = run_in_child(
        [] {
            // The count covers two code page bytes, a space, "ok", CR and LF. As UTF-8 the first
            // two take two and three bytes, so seven bytes in become ten out, with the line ending
            // untouched.
            dos::write_stdout_cp437("\x81\xB0 ok\r\n", 7);
            dos::flush_stdout();
            return 0;
        },
        1);
    EXPECT_EQ(r.output, "\xC3\xBC\xE2\x96\x91 ok\r\n");
}

}  // namespace
