// Proves the number formats, the per-mille and percentage arithmetic, the
// fatal message text and the message table: exact bytes for the forms the
// listing, progress and result lines are built from, the overflow
// corners of the arithmetic, and that each formatted number is a value of
// its own (workers format at the same time).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/Console.h"
#include "console/Errors.h"
#include "console/FatalText.h"

TEST(Formats, HexAndDecimal) {
    EXPECT_EQ(format_hex32(0), "00000000");
    EXPECT_EQ(format_hex32(255), "000000FF");
    EXPECT_EQ(format_hex32(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(format_decimal(0), "0");
    EXPECT_EQ(format_decimal(4294967295u), "4294967295");
    EXPECT_EQ(format_signed_decimal(-1), "-1");
    EXPECT_EQ(format_signed_decimal(0), "0");
    EXPECT_EQ(format_signed_decimal(INT32_MIN), "-2147483648");
    EXPECT_EQ(format_signed_decimal(INT32_MAX), "2147483647");
}

// A result stays what it was when more numbers are formatted after it, on
// this thread or on others at the same time.
TEST(Formats, EachResultIsItsOwnValue) {
    const auto small = format_decimal(7);
    const auto negative = format_signed_decimal(-42);
    const auto hex = format_hex32(0xABCDEF01);
    const auto large = format_decimal(123456);
    EXPECT_EQ(std::string(small), "7");
    EXPECT_EQ(std::string(negative), "-42");
    EXPECT_EQ(std::string(hex), "ABCDEF01");
    EXPECT_EQ(std::string(large), "123456");

    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (unsigned t = 0; t < wrong.size(); ++t)
        threads.emplace_back([t, &wrong] {
            for (std::uint32_t i = 0; i < 20000; ++i) {
                const std::uint32_t v = i * 4 + t;
                if (std::string(format_decimal(v)) != std::to_string(v)) ++wrong[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(Formats, DecimalField) {
    struct Case {
        std::size_t width;
        std::uint32_t value;
        char fill;
        const char* expected;
    };
    const Case cases[] = {
        {5, 123456, ' ', "23456"},   // too long: the lowest digits stay
        {5, 0, ' ', "    0"},
        {11, 4294967295u, ' ', " 4294967295"},
        {10, 42, '.', "........42"},
        {13, 1234, '=', "=========1234"},
        {2, 7, '0', "07"},
        {4, 1994, ' ', "1994"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The X filling makes a missing terminator or an unwritten fill character show up in the
        // comparison.
        std::memset(buf, 'X', sizeof buf);
        format_decimal_field(buf, c.width, c.value, c.fill, true);
        EXPECT_STREQ(buf, c.expected) << c.value;
    }
    // Without the terminator nothing after the field is touched.
    char date[] = "XX-XX";
    format_decimal_field(date, 2, 3, '0', false);
    EXPECT_STREQ(date, "03-XX");
}

TEST(Percent, PerMille) {
    struct Case {
        std::uint32_t part, whole;
        std::uint16_t expected;
    };
    // Halves round up: 1/2000 is 0.5 and gives 1, while 1/2001 falls just below and gives 0. A
    // whole of zero yields 0 instead of a division fault. 429496730 x 10 is 4294967300, five more
    // than 32 bits can hold.
    const Case cases[] = {
        {1, 3, 333},       {2, 3, 667},       {0, 0, 0},         {5, 0, 0},
        {4294967295u, 4294967295u, 1000},     {1, 2000, 1},      {1, 2001, 0},
        {429496730u, 429496730u, 1000},       // p x 10 just not possible
        {3000000000u, 4000000000u, 750},      // the halving step
        {1000, 1000, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(per_mille(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
}

TEST(Percent, ThreeCharacterFigure) {
    struct Case {
        std::uint32_t part, whole;
        const char* expected;
    };
    // Rounding happens once, at the per-mille step: 995/1000 is cut to 99, but 9995/10000 first
    // rounds from 999.5 to 1000 and so shows 100.
    const Case cases[] = {
        {1, 1000, "  0"}, {995, 1000, " 99"}, {1000, 1000, "100"}, {0, 0, "  0"},
        {70, 1000, "  7"}, {453, 1000, " 45"}, {999, 1000, " 99"}, {9995, 10000, "100"},
    };
    for (const Case& c : cases) {
        // Room for three characters and a terminator, zeroed so that the comparison ends after the
        // third.
        char out[4] = {};
        format_percent(out, c.part, c.whole);
        EXPECT_STREQ(out, c.expected) << c.part << "/" << c.whole;
    }
}

TEST(FatalText, MessageForm) {
    EXPECT_EQ(archiver_fatal_text(ERR_CANT_OPEN_ARCHIVE, "C:\\DATA\\X.VAK", true),
              "\nCan't open (C:\\DATA\\X.VAK)!\a\a\a\n");
    EXPECT_EQ(archiver_fatal_text(ERR_OUT_OF_MEMORY, nullptr, true), "\nOut of memory!\a\a\a\n");
    EXPECT_EQ(archiver_fatal_text(ERR_OUT_OF_MEMORY, "", true), "\nOut of memory!\a\a\a\n");
    EXPECT_EQ(archiver_fatal_text(ERR_ERRORS_FOUND, "3", true), "\nErrors found (3)!\a\a\a\n");
    EXPECT_EQ(archiver_fatal_text(ErrorCode(77), "x", true), "\n (x)!\a\a\a\n");
    // For a log or a pipe: the same text without the bells.
    EXPECT_EQ(archiver_fatal_text(ERR_ERRORS_FOUND, "3", false), "\nErrors found (3)!\n");
}

// Codes are indexes into the table, so an entry added or removed in the middle would shift the
// later messages. Unused numbers such as 29 keep an empty entry to hold their place.
TEST(FatalText, TableKeepsTheNumbering) {
    EXPECT_STREQ(ERROR_MESSAGES[0], "");
    EXPECT_STREQ(ERROR_MESSAGES[6], "Can't read");
    EXPECT_STREQ(ERROR_MESSAGES[14], "Can't create");
    EXPECT_STREQ(ERROR_MESSAGES[18], "Can't close");
    EXPECT_STREQ(ERROR_MESSAGES[ERR_UNKNOWN_SWITCH], "Unknown/illegal switch");
    EXPECT_STREQ(ERROR_MESSAGES[ERR_TERMINATED], "Terminated by user");
    EXPECT_STREQ(ERROR_MESSAGES[29], "");
    EXPECT_STREQ(ERROR_MESSAGES[ERR_CANT_VERIFY], "Can't verify this SECURE ARCHIVE");
    EXPECT_STREQ(ERROR_MESSAGES[ERR_ALREADY_EXISTS], "Archive already exists");
}
