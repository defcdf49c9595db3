// Country settings from the host's locale: the date order and separators
// from the locale's date and time formats, the clock from its time format,
// the decimal separator from its numeric radix. The switch character.
//
// Relies on newlocale/nl_langinfo_l, so the process's own locale stays
// "C" for everything else. The format texts come from the locale files
// of the system (trusted, but read defensively: any unknown form falls
// back to the defaults).
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "dos/HostNames.h"

namespace dos {
namespace detail {
namespace {

// The composite conversions, spelled out so their parts can be seen.
std::string expand_format(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] != '%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (p[1]) {
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += "%I:%M:%S %p"; break;
        default: out += p[0]; out += p[1]; break;
        }
        ++p;
    }
    return out;
}

bool is_separator_char(char c) {
    return c >= ' ' && c < 0x7F && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                        (c >= 'a' && c <= 'z') || c == '%');
}

// Walks an expanded format: calls on_field with each conversion letter
// and returns the first literal separator character (or fallback).
template <typename OnField>
char walk_format(const std::string& format, char fallback, OnField on_field) {
    char separator = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            while (i + 1 < format.size() &&
                   std::string("EO-_0^#").find(format[i + 1]) != std::string::npos)
                ++i;
            if (i + 1 < format.size()) on_field(format[++i]);
        } else if (!separator && is_separator_char(format[i])) {
            separator = format[i];
        }
    }
    return separator ? separator : fallback;
}

}  // namespace

CountryInfo country_from_formats(const char* date_format, const char* time_format,
                                 const char* radix) {
    CountryInfo info{0, '-', ':', '.', true};
    int order = 0, day_at = -1, month_at = -1, year_at = -1;
    info.date_separator = walk_format(expand_format(date_format), '-', [&](char c) {
        int* slot = (c == 'd' || c == 'e') ? &day_at
                  : (c == 'm' || c == 'b' || c == 'B' || c == 'h') ? &month_at
                  : (c == 'y' || c == 'Y' || c == 'C' || c == 'G' || c == 'g') ? &year_at
                  : nullptr;
        if (slot && *slot < 0) *slot = order++;
    });
    if (year_at == 0) info.date_format = 2;
    else if (day_at >= 0 && month_at >= 0 && day_at < month_at) info.date_format = 1;
    info.time_separator = walk_format(expand_format(time_format), ':', [&](char c) {
        if (c == 'I' || c == 'l' || c == 'p' || c == 'P') info.clock_24h = false;
    });
    if (radix[0] && !radix[1] && static_cast<unsigned char>(radix[0]) < 0x80)
        info.decimal_separator = radix[0];
    return info;
}

}  // namespace detail

namespace {

// The locale the environment chooses for one category, else "C".
locale_t category_locale(int mask) {
    locale_t loc = newlocale(mask, "", nullptr);
    return loc ? loc : newlocale(mask, "C", nullptr);
}

}  // namespace

CountryInfo country_info() {
    static const CountryInfo info = [] {
        locale_t time_locale = category_locale(LC_TIME_MASK);
        locale_t numeric_locale = category_locale(LC_NUMERIC_MASK);
        CountryInfo found{0, '/', ':', '.', true};
        if (time_locale && numeric_locale)
            found = detail::country_from_formats(nl_langinfo_l(D_FMT, time_locale),
                                                 nl_langinfo_l(T_FMT, time_locale),
                                                 nl_langinfo_l(RADIXCHAR, numeric_locale));
        if (time_locale) freelocale(time_locale);
        if (numeric_locale) freelocale(numeric_locale);
        return found;
    }();
    return info;
}

char switch_character() { return '-'; }

}  // namespace dos
