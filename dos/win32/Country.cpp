// Country settings from the user's locale on Windows: the date order, the
// date and time separators, the clock and the decimal separator as the
// system's regional settings give them. The switch character.
//
// Relies on GetLocaleInfoEx. The texts come from the system's settings
// (trusted, but read defensively: any unknown form falls back to the
// defaults).
#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

// One setting of the user's locale as text; empty when there is none.
std::wstring locale_text(LCTYPE what) {
    wchar_t text[16];
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, what, text, 16);
    return n > 1 ? std::wstring(text, std::size_t(n - 1)) : std::wstring();
}

// A separator usable in a listing: one printable ASCII character.
char separator_of(const std::wstring& text, char fallback) {
    return text.size() == 1 && text[0] > L' ' && text[0] < 0x7F ? static_cast<char>(text[0]) : fallback;
}

}  // namespace

CountryInfo country_info() {
    static const CountryInfo info = [] {
        CountryInfo found{0, '/', ':', '.', true};
        const std::wstring order = locale_text(LOCALE_IDATE);  // 0 MDY, 1 DMY, 2 YMD
        if (order == L"1") found.date_format = 1;
        else if (order == L"2") found.date_format = 2;
        found.date_separator = separator_of(locale_text(LOCALE_SDATE), '/');
        found.time_separator = separator_of(locale_text(LOCALE_STIME), ':');
        found.decimal_separator = separator_of(locale_text(LOCALE_SDECIMAL), '.');
        found.clock_24h = locale_text(LOCALE_ITIME) != L"0";
        return found;
    }();
    return info;
}

char switch_character() { return '-'; }

}  // namespace dos
