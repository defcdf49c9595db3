// Country settings and the switch character as the system reports them,
// the upper-casing of names, and the creation of the directories leading
// to a path. Names come from the command line, list files and archives
// (untrusted), but are only upper-cased and split here; the dos layer
// decides what a created directory name may be.
#include "console/Country.h"

#include <cstddef>

#include "dos/Dos.h"

namespace {

CountrySettings settings;

// Upper-case forms of the characters 128..255 (entry i for 128 + i). For
// now these characters keep their form.
constexpr auto make_identity_table() {
    struct Table { unsigned char upper[128]; } table{};
    for (int i = 0; i < 128; ++i) table.upper[i] = static_cast<unsigned char>(128 + i);
    return table;
}
constexpr auto UPPER_TABLE = make_identity_table();

}  // namespace

char read_country_settings() {
    const dos::CountryInfo info = dos::country_info();
    settings.date_format = info.date_format;
    settings.date_separator = info.date_separator;
    settings.time_separator = info.time_separator;
    settings.decimal_separator = info.decimal_separator;
    settings.clock_24h = info.clock_24h;
    return dos::switch_character();
}

const CountrySettings& country_settings() { return settings; }

void set_country_settings(const CountrySettings& replacement) { settings = replacement; }

char* upper_case_name(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<unsigned char>(*p - 'a' + 'A');
        else if (*p >= 128)
            *p = UPPER_TABLE.upper[*p - 128];
    }
    return text;
}

void make_parent_directories(char* path, char separator) {
    char* cut = nullptr;
    for (char* p = path; *p; ++p)
        if (*p == separator) cut = p;
    // Nothing to create above a bare name, the root, or a drive's root.
    if (!cut || cut == path || cut[-1] == ':') return;
    *cut = '\0';
    make_parent_directories(path, separator);
    dos::make_directory(path);
    *cut = separator;
}
