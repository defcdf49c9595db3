// Country settings (date order and separators, clock, decimal separator),
// the switch character, name upper-casing and parent-directory creation.
#pragma once
#include <cstdint>

struct CountrySettings {
    std::uint16_t date_format = 0;   // 0 m-d-y, 1 d-m-y, other y-m-d
    char date_separator = '-';
    char time_separator = ':';
    char decimal_separator = '.';
    bool clock_24h = true;
};

// Reads the settings once at start; returns the system's switch character.
char read_country_settings();
const CountrySettings& country_settings();
// Replaces the settings read from the system (tests of date and number
// forms in other countries).
void set_country_settings(const CountrySettings& replacement);

// Upper-cases a zero-terminated name in place; returns it.
char* upper_case_name(char* text);

// Creates every directory leading to the last component of path (split at
// separator), outermost first, ignoring failures. path is modified and
// restored in place.
void make_parent_directories(char* path, char separator);
