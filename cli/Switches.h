// The switch parser: reads the switch groups of the command line into
// RunSettings, picks out the destination directory of x and e, and checks
// the combinations. Called at the start of every archive run.
#pragma once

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

// The usage text, exactly as shown.
extern const char USAGE_TEXT[];

// Writes the usage text on standard output and ends the program, status 1.
[[noreturn]] void show_usage();
