// The archiver's program run: command word, usage conditions (naming a
// switch typed before the command word), the "--" that ends the switches,
// switch character, archive name and the runs of the update driver, then the time
// report and the exit status. The command line is untrusted: arguments are
// read as zero-terminated texts and only copied into strings, and a
// wildcard archive name is expanded by the dos layer's directory search.
#include "cli/Entry.h"

#include <algorithm>
#include <cstring>

#include "dos/PathNames.h"
#include "cli/ProgramSettings.h"
#include "ops/Commands.h"
#include "ops/RunSettings.h"
#include "cli/Switches.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/Crc32.h"

namespace {

constexpr const char* BANNER =
    "vak " VAK_VERSION " file archiver, built " VAK_BUILD_DATE ".  (/? for help)\n";
constexpr const char* DEFAULT_EXTENSION = ".VAK";

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool has_wildcards(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

void put_two_digits(std::string& name, std::size_t at, int value) {
    name[at] = char('0' + value / 10 % 10);
    name[at + 1] = char('0' + value % 10);
}

}  // namespace

// The command words, as the usage text gives them; only these are taken.
constexpr const char* COMMAND_WORDS[] = {"A", "U", "M", "MU", "AM", "MA", "UM", "D", "X",
                                         "E", "P", "T", "L", "V", "LB", "C", "S"};

CommandWord parse_command_word(const char* word) {
    CommandWord result;
    std::string upper;
    for (const char* c = word; *c && upper.size() < 3; ++c) upper += upper_ascii(*c);
    bool known = false;
    for (const char* w : COMMAND_WORDS) known = known || upper == w;
    if (!known) return result;
    const char first = upper[0];
    const char second = upper.size() > 1 ? upper[1] : '\0';
    result.command = first;
    if (first == 'M') {
        result.move_files = true;
        result.command = second == 'A' ? 'A' : 'U';
    } else if ((first == 'A' || first == 'U') && second == 'M') {
        result.move_files = true;
    } else if (first == 'L' && second == 'B') {
        result.brief = true;
    }
    return result;
}

int find_archive_argument(int argc, char** argv, char switch_char, int switches_end) {
    for (int i = 2; i < argc; ++i)
        if (i != switches_end && !is_switch_argument(argv, i, switch_char, switches_end)) return i;
    return 0;
}

bool usage_required(int argc, char** argv, char command, char switch_char, int switches_end) {
    if (argc < 3) return true;
    if (command == 0 || !std::strchr(COMMAND_LETTERS, command)) return true;
    if (find_archive_argument(argc, argv, switch_char, switches_end) == 0) return true;
    // The "--" that ends the switches is no argument of the command.
    return command_row(command).names_required && argc - (switches_end != 0 ? 1 : 0) == 3;
}

// The "--" that ends the switches begins with '-' too, so no argument
// after it ever chooses.
char choose_switch_char(int argc, char** argv, char fallback) {
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '-' || is_switch_group(argv[i], '/')) return argv[i][0];
    return fallback;
}

std::string build_archive_name(char* argument) {
    std::string name = argument;
    // A stream (standard input or output, a FIFO, a device) is taken by
    // the name given: with an extension it would be another file.
    if (dos::standard_stream_named(name) != dos::StandardStream::none) return name;
    const dos::StreamKind kind = dos::stream_kind(name.c_str());
    if (kind == dos::StreamKind::fifo || kind == dos::StreamKind::character_device) return name;
    if (name.find('.', dos::base_name_start(name)) == std::string::npos)
        name += dos::with_extension_case(name.substr(dos::base_name_start(name)), DEFAULT_EXTENSION);
    return name;
}

void expand_date_macros(std::string& name, const dos::LocalTime& now) {
    std::size_t i = dos::base_name_start(name);
    while (i + 1 < name.size()) {
        if (name[i] != '#') {
            ++i;
            continue;
        }
        switch (upper_ascii(name[i + 1])) {
        case 'Y': put_two_digits(name, i, now.year); break;
        case 'M': put_two_digits(name, i, now.month); break;
        case 'D': put_two_digits(name, i, now.day); break;
        case 'H': put_two_digits(name, i, now.hour); break;
        default: ++i; continue;
        }
        i += 2;
    }
}

std::vector<std::string> expand_archive_names(const std::string& name, bool creates) {
    if (!has_wildcards(name)) return {name};
    // A pattern that matches nothing is no name to create: reading commands
    // then find no archive, writing commands refuse it.
    if (creates) {
        std::vector<std::string> names = expand_archive_names(name, false);
        if (names.size() == 1 && names[0] == name)
            fatal_error(ERR_CANT_CREATE_ARCHIVE, (name + "; a new archive's name takes no wildcards").c_str());
        return names;
    }
    constexpr std::uint8_t EVERY_KIND =
        dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_VOLUME_LABEL | dos::ATTR_DIRECTORY;
    dos::DirectorySearch search;
    dos::FindResult found;
    if (!search.first(name.c_str(), EVERY_KIND, found)) return {name};
    const std::string directory = name.substr(0, dos::base_name_start(name));
    std::vector<std::string> names;
    do {
        if (found.attributes & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME_LABEL)) continue;
        names.push_back(directory + found.name);
    } while (search.next(found));
    return names;
}

int choose_exit_status(bool unverified, bool any_entries_acted_on, std::uint32_t errors) {
    if (unverified) return EXIT_ENVELOPE_UNVERIFIED;
    if (!any_entries_acted_on) return EXIT_NOTHING_DONE;
    if (errors != 0) return EXIT_ERRORS_COUNTED;
    return EXIT_OK;
}

std::string time_report(std::uint32_t elapsed_ticks, char decimal_separator) {
    // About 18.2 ticks a second; 64 bits so that no run length can overflow.
    const std::uint64_t hundredths = std::uint64_t(elapsed_ticks) * 1000 / 182;
    std::string text = "Time: ";
    text += format_decimal(std::uint32_t(hundredths / 100));
    text += decimal_separator;
    text += char('0' + hundredths % 100 / 10);
    text += char('0' + hundredths % 10);
    text += '\n';
    return text;
}

namespace {

void set_separators(RunSettings& s, char switch_char) {
    s.switch_char = switch_char;
    s.path_separator = switch_char == '-' ? '/' : '\\';
    s.foreign_separator = switch_char == '-' ? '\\' : '/';
}

void take_command_word(RunSettings& s, const char* word) {
    const CommandWord parsed = parse_command_word(word);
    s.command = parsed.command;
    s.move_files = parsed.move_files;
    s.brief_listing = s.brief_totals = parsed.brief;
}

// The archive argument (its index goes to index) becomes the archive name
// and is then emptied, so that no later parse takes it for a switch or a
// file name.
std::string take_archive_name(int argc, char** argv, const RunSettings& s, const std::vector<std::string>* host_arguments,
                              int& index) {
    const bool creates = command_row(s.command).creates;
    index = find_archive_argument(argc, argv, s.switch_char, s.switches_end);
    // Only switch groups once the switch character is known: nothing to run.
    if (index == 0) show_usage();
    const bool stream = dos::standard_stream_named(argv[index]) != dos::StandardStream::none;
    // A character of the typed name that has no DOS form arrives as '?',
    // which would then match other archives as a wildcard (vak d on
    // another archive than the one named): such a name is refused.
    if (host_arguments && std::size_t(index) < host_arguments->size()) {
        const std::string& typed = (*host_arguments)[std::size_t(index)];
        const std::string dos_form = argv[index];
        if (std::count(dos_form.begin(), dos_form.end(), '?') != std::count(typed.begin(), typed.end(), '?'))
            fatal_error(creates ? ERR_CANT_CREATE_ARCHIVE : ERR_CANT_OPEN_ARCHIVE,
                        (dos_form + "; the name has characters without a DOS form").c_str());
    }
    std::string name = build_archive_name(argv[index]);
    argv[index][0] = '\0';
    if (!stream && name.find('#', dos::base_name_start(name)) != std::string::npos)
        expand_date_macros(name, dos::local_time());
    return name;
}

// The comment source of c: the argument after the (emptied) archive
// argument, passing over switch groups, which c does not parse, wherever
// they stand before a "--".
const char* comment_source(int argc, char** argv, const RunSettings& s, int archive_index) {
    for (int i = archive_index + 1; i < argc; ++i)
        if (i != s.switches_end && !is_switch_argument(argv, i, s.switch_char, s.switches_end)) return argv[i];
    return "";
}

// A request for help in the place of the command word: the usage text is
// the answer, with nothing to correct.
bool asks_for_help(const char* arg) {
    return std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-h") == 0 ||
           std::strcmp(arg, "--help") == 0;
}

// A switch group typed where the command word belongs (vak -j3 t arc) is
// named on standard error before the usage text, which alone would not
// say what was wrong.
void name_misplaced_switch(int argc, char** argv) {
    if (argc < 2) return;
    const char* first = argv[1];
    // Either switch character, as where the switches belong.
    const bool is_switch = is_switch_group(first, '-') || is_switch_group(first, '/');
    if (!is_switch || first[1] == '\0' || asks_for_help(first)) return;
    dos::flush_stdout();
    const std::string line = std::string("vak: switches go after the command word: ") + first + "\n";
    dos::write_stderr(line.data(), line.size());
}

// Whether the archive of a command that writes one goes to standard
// output: then nothing else may, and every line for people goes to the
// console. Decided before the banner, so the archive argument is the
// first one that is no switch group of either switch character.
bool archive_on_stdout(int argc, char** argv, const RunSettings& s) {
    if (s.command == 0 || !std::strchr(COMMAND_LETTERS, s.command) || !command_row(s.command).rewrites) return false;
    for (int i = 2; i < argc; ++i) {
        if (i == s.switches_end || is_switch_argument(argv, i, '-', s.switches_end) ||
            is_switch_argument(argv, i, '/', s.switches_end))
            continue;
        const dos::StandardStream named = dos::standard_stream_named(argv[i]);
        return named == dos::StandardStream::either || named == dos::StandardStream::output;
    }
    return false;
}

// The switches are read inside each archive run, after its announcement.
const RunSettings& read_switches(int argc, char** argv) {
    parse_switches(argc, argv);
    return run_settings();
}

}  // namespace

int run_archiver(int argc, char** argv, const ArchiveDriver& driver, const std::vector<std::string>* host_arguments) {
    const std::uint32_t start = dos::tick_count();
    // The help and the version line for people and scripts on their own,
    // without the banner, ending with status 0 (-? and /? keep the usage
    // text and its status).
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) show_help();
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) show_version();
    RunSettings& s = mutable_run_settings();
    take_command_word(s, argc > 1 ? argv[1] : "");
    // An argument "--" ends the switches: every one after it is a name,
    // whatever it begins with. It stays until the switch character is
    // chosen, then it is emptied like a switch group.
    s.switches_end = find_end_of_switches(argc, argv);
    const int names_from = s.switches_end != 0 ? s.switches_end : argc;
    // Where standard output carries entry data (p) or a JSON listing, the
    // banner goes to the console like every other line for people. --json
    // is looked for now, before the switches are read, since the banner
    // and each archive's announcement come first.
    for (int i = 2; i < names_from; ++i)
        if ((argv[i][0] == '-' || argv[i][0] == '/') && std::strcmp(argv[i] + 1, "-json") == 0) s.json_listing = true;
    if (archive_on_stdout(argc, argv, s)) dos::reserve_stdout_for_data();
    if (s.json_listing ||
        (s.command != 0 && std::strchr(COMMAND_LETTERS, s.command) && command_row(s.command).data_on_stdout))
        console_write(BANNER);
    else
        dos::write_stdout(BANNER, std::strlen(BANNER));

    const char system_switch_char = read_country_settings();
    s.switch_char = system_switch_char;
    s.path_separator = system_switch_char == '/' ? '\\' : '/';

    if (usage_required(argc, argv, s.command, s.switch_char, s.switches_end)) {
        name_misplaced_switch(argc, argv);
        show_usage();
    }
    set_separators(s, choose_switch_char(argc, argv, s.switch_char));
    if (s.switches_end != 0) argv[s.switches_end][0] = '\0';
    install_break_handler();
    take_break_poll_from_environment();

    int archive_index = 0;
    std::string archive_name = take_archive_name(argc, argv, s, host_arguments, archive_index);
    bool any_entries_acted_on = false;
    const char* comment = comment_source(argc, argv, s, archive_index);
    RunState state;
    for (const std::string& name : expand_archive_names(archive_name, command_row(s.command).creates)) {
        archive_name = name;
        const ArchiveJob job{argc, argv, &archive_name, &s, read_switches, comment, &state, host_arguments};
        if (driver.process_archive(job) != 0) any_entries_acted_on = true;
    }

    if (s.show_time) {
        const std::string report = time_report(dos::tick_count() - start,
                                               country_settings().decimal_separator);
        console_write(report.c_str());
    }
    restore_break_handler();
    return choose_exit_status(envelope_unverified, any_entries_acted_on, error_count);
}

DosArguments::DosArguments(int argc, char** argv) {
    // The one place where the host's arguments become the system's names.
    texts_ = dos::program_arguments(argc, argv);
    host_texts_ = dos::host_program_arguments(argc, argv);
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}
