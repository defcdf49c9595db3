// Country settings and the switch character as the system reports them,
// the upper-casing of names, and the creation of the directories leading
// to a path. Names come from the command line, list files and archives
// (untrusted), but are only upper-cased and split here; the dos layer
// decides what a created directory name may be.
#include "console/Country.h"

#include "dos/Dos.h"

namespace {

CountrySettings settings;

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

// ASCII letters by the plain rule, the characters 128..255 by the code
// page's file-name table.
char* upper_case_name(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
        *p = dos::cp437_upper(*p);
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
