// The archiver's entry: the command word, the usage conditions, the choice
// of switch character, the archive name (default extension, date macros,
// wildcard expansion), one driver run per archive, the time report and the
// exit status. The driver is passed in, so this code links without it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "ops/Driver.h"
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_ENVELOPE_UNVERIFIED = 31;
constexpr int EXIT_NOTHING_DONE = 128;
constexpr int EXIT_ERRORS_COUNTED = 129;

struct CommandWord {
    char command = 0;  // upper-case letter; 0 when the word names no command
    bool move_files = false;
    bool brief = false;  // brief listing with brief totals
};
CommandWord parse_command_word(const char* word);

// The index of the archive argument: the first after the command word that
// is no switch group (is_switch_argument) and not the "--" at index
// switches_end (0: none), which ends the switches; 0 when there is none.
int find_archive_argument(int argc, char** argv, char switch_char, int switches_end = 0);

// The usage conditions checked before anything else runs.
bool usage_required(int argc, char** argv, char command, char switch_char, int switches_end = 0);

// '-' or '/' from the first argument after the command word that begins
// with '-' (a "--" too) or is a switch group begun by '/', else fallback.
char choose_switch_char(int argc, char** argv, char fallback);

// The archive name: the argument as typed, with ".VAK" (".vak" for a base
// name typed without upper-case letters) when its base name has no
// extension. An existing archive is found whatever the case.
std::string build_archive_name(char* argument);

// Replaces #Y, #M, #D and #H (either case) in the base name by the two digits of the
// year within its century, the month, the day and the hour.
void expand_date_macros(std::string& name, const dos::LocalTime& now);

// The names of a wildcard archive name: each match that is neither a
// directory nor a volume label, in place of the base name. A name without
// wildcards, or one that matches nothing, stands for itself. The names
// are kept in memory, so no list file of them is written.
// creates: the command may create the archive, so a pattern that matches
// nothing is refused (error 11) instead of being taken as a name.
std::vector<std::string> expand_archive_names(const std::string& name, bool creates);

int choose_exit_status(bool envelope_unverified, bool any_entries_acted_on,
                       std::uint32_t error_count);

// The text of the time report: "Time: " seconds, the decimal separator and
// two digits of hundredths.
std::string time_report(std::uint32_t elapsed_ticks, char decimal_separator);

// The update driver as the entry sees it.
struct ArchiveDriver {
    std::uint32_t (*process_archive)(const ArchiveJob& job);
};

// The whole program run after start-up; returns the exit status. Usage
// and fatal errors end the program from inside.
// host_arguments: the same arguments as the host gave them, when known.
int run_archiver(int argc, char** argv, const ArchiveDriver& driver,
                 const std::vector<std::string>* host_arguments = nullptr);

// The command-line arguments as the system's own names (code page 437):
// each converted once at start, kept in buffers the parses may overwrite,
// with the vector ending in a null pointer.
class DosArguments {
public:
    DosArguments(int argc, char** argv);
    int argc() const { return int(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }
    // The arguments as the host gave them (UTF-8), index for index.
    const std::vector<std::string>& host_forms() const { return host_texts_; }
private:
    std::vector<std::string> texts_, host_texts_;
    std::vector<char*> pointers_;
};
