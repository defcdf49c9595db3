// Proves the texts of the JSON listing: strings escaped so that any bytes
// give valid JSON in valid UTF-8 (quotes, backslashes, every control
// character, DEL, bytes that begin no character, cut-off sequences), and
// the ISO 8601 forms of host times (before 1970, leap days, the ends of
// the four-digit years, nanoseconds) and of DOS stamps (none for a stamp
// that is no date and time).
#include <gtest/gtest.h>

#include <utility>

#include "ops/JsonListing.h"

TEST(JsonListingText, StringsAreEscapedAndMadeValidUtf8) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},                  // a byte that begins no character
        {"\xc3", "\"\xef\xbf\xbd\""},                            // cut off
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},            // overlong
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonListingText, TimesInIsoForm) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        const char* out;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000000000Z"},
        {-1, 5, "1969-12-31T23:59:59.000000005Z"},
        {-86400, 0, "1969-12-31T00:00:00.000000000Z"},
        {951782400, 999999999, "2000-02-29T00:00:00.999999999Z"},
        {951868800, 0, "2000-03-01T00:00:00.000000000Z"},
        {4107542399, 0, "2100-02-28T23:59:59.000000000Z"},
        {4107542400, 0, "2100-03-01T00:00:00.000000000Z"},
        {253402300799, 0, "9999-12-31T23:59:59.000000000Z"},
        {-62135596800, 0, "0001-01-01T00:00:00.000000000Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(iso_utc_time(c.seconds, c.nanoseconds), c.out) << c.seconds;
    // DOS stamps: year from 1980, seconds in steps of two.
    EXPECT_EQ(iso_dos_time(0x5A21, 0x6000), "2025-01-01T12:00:00");
    EXPECT_EQ(iso_dos_time(0xFF9F, 0xBF7D), "2107-12-31T23:59:58");
    EXPECT_EQ(iso_dos_time(0x0021, 0x0000), "1980-01-01T00:00:00");
    // Stamps that are no time: nothing, rather than a text no reader takes.
    for (const auto& [date, time] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {0x5A20, 0}, {0x5A01, 0},
                                     {0x5BA1, 0}, {0x5A21, 0xC000}, {0x5A21, 0x0780}, {0x5A21, 0x001E}})
        EXPECT_EQ(iso_dos_time(date, time), "") << date << " " << time;
}
