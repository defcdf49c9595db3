// The switch parser: reads the switch groups of the command line into
// RunSettings, picks out the destination directory of x and e, and checks
// the combinations. Called at the start of every archive run. Also the
// table of switches that both the parser and --help read.
#pragma once
#include <span>
#include <string>

// Consumes every switch group (its switch character is overwritten with the
// terminator) and the destination directory argument. Refused switches end
// the program: error 22 naming the group, 21 for a long extension list, 23
// for illegal combinations; "?" shows the usage text and ends with status 1.
void parse_switches(int argc, char** argv);

// Whether a command-line argument is a switch group for the switch
// character: it begins with it, except that an argument beginning with '/'
// is a path when it holds a further '/' or names an existing file or
// directory ("/etc/hostname", "/srv"), so absolute paths need no drive.
bool is_switch_group(const char* arg, char switch_char);

// The index of the first argument after the command word that is exactly
// "--", which ends the switches; 0 when there is none.
int find_end_of_switches(int argc, char** argv);
// Whether argument i is a switch group: one (is_switch_group) that stands
// before the "--" at index end (0: none).
bool is_switch_argument(char** argv, int i, char switch_char, int end);

// The usage text, exactly as shown.
extern const char USAGE_TEXT[];
// The program's name, version and build date, one line.
extern const char VERSION_LINE[];

// Writes the usage text on standard output and ends the program, status 1.
[[noreturn]] void show_usage();
// Writes help_text() on standard output and ends the program, status 0.
[[noreturn]] void show_help();
// Writes the version line on standard output and ends the program, status 0.
[[noreturn]] void show_version();

class GroupReader;

// One switch the parser takes: a letter (matched in either case) or a long
// name written after "--", the form and the line --help shows, and the
// reader, which starts after the letter (at the group's end for a long
// option), is told the letter as typed and returns where the next switch
// of the group begins.
struct SwitchRow {
    char letter;       // lower case; 0 for a long option
    const char* name;  // the long option without "--"; null for a letter
    const char* form;
    const char* text;
    const char* (*read)(GroupReader& reader, const char* rest, char typed);
};

// Every row, in the order --help shows them.
std::span<const SwitchRow> switch_rows();
// The row of a switch letter as typed, or null when no switch has it.
const SwitchRow* find_switch(char letter);
// The row of a long option's name (without "--"), or null.
const SwitchRow* find_long_switch(const char* name);

// The usage text, a line for every switch, and where the manual page is.
std::string help_text();
