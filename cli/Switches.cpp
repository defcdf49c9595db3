// The switch parser. Its input is the command line, untrusted: every
// group is read strictly from left to right, a switch outside its accepted
// form ends the program through fatal_error naming the group as typed, and
// values are held in strings and bounded numbers, so no group length or
// digit count can overrun anything.
#include "cli/Switches.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/ProgramSettings.h"
#include "ops/Commands.h"
#include "ops/RunSettings.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "dos/Dos.h"

const char USAGE_TEXT[] =
    "Syntax: vak command /|-[options] arcspec [destination directory\\|/] [file ...]\n"
    "Commands:\t\t\t\tc: Set comment.\n"
    " u: Update archive.\t\t\ta: Add files to archive.\n"
    " x: eXtract files from archive.\t\te: Extract files w/o path.\n"
    " t: Test files in archive.\t\tp: Display files on standard output.\n"
    " v: Verbose listing of contents.\tl: List contents of archive.\n"
    " d: Delete files from archive.\t\ts: Create SFX.\n"
    "Options:\t\tMPASHR: Method/Path/Archive/System/Hidden/Readonly\n"
    " s|S:\t\t\tInclude subdirectories (store them also) in search.\n"
    " p[0|1|2|3]\t\tAs given|Skip first directory|Full|Only name.\n"
    " d[a|b]yymmddhhmmss\tDate after|before.\n"
    " a[1|?|0][1|=|0]\tOnly those w/ archive high|don't care|low.\n"
    "\t\t\tSet afterwards|Let it be|Reset.\n"
    " o[0|1|2]\t\tOverwrite if newer|always overwrite|ask first.\n"
    " xfilename.ext\t\tSkip filename.ext, wildcards allowed.\n"
    " c.ext.ext\t\tCopy file w/ .ext. Def.; .ARC.ARJ.LZH.PAK.VAK.ZIP.ZOO.\n"
    " q|Q[0..9]\t\tSpeed vs. compr. Speed increases with higher number.\n"
    " m[0..4]\t\tMethod 0=copy, 1..4 vakmure, 4 are default.\n";

const char VERSION_LINE[] = "vak " VAK_VERSION " file archiver, built " VAK_BUILD_DATE ".\n";

bool is_switch_group(const char* arg, char switch_char) {
    if (arg[0] == '\0' || arg[0] != switch_char) return false;
    // "-" alone names standard input or output.
    if (arg[1] == '\0' && arg[0] == '-') return false;
    if (switch_char != '/') return true;
    return std::strchr(arg + 1, '/') == nullptr && !dos::exists(arg);
}

int find_end_of_switches(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) return i;
    return 0;
}

bool is_switch_argument(char** argv, int i, char switch_char, int end) {
    return (end == 0 || i < end) && is_switch_group(argv[i], switch_char);
}

void show_usage() {
    dos::write_stdout(USAGE_TEXT, sizeof USAGE_TEXT - 1);
    dos::flush_stdout();
    std::exit(1);
}

namespace {

// The longest extension list of the c switch.
constexpr std::size_t COPY_EXTENSIONS_MAX = 64;
// bsio takes at most this many KiB; larger numbers are capped.
constexpr std::uint32_t IO_BUFFER_KIB_MAX = 63;
// The character after q or Q that asks for the slowest, best level.
constexpr unsigned char INFINITY_SIGN = 0xEC;
// In place of the speed digit: the optimal parse (smallest, slowest).
constexpr char OPTIMAL_SIGN = '+';
constexpr int SPEED_LEVEL_SLOWEST = 0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Runs the command as the form its row gives for a switch (when it has one).
void turn_command(char CommandRow::*form) {
    RunSettings& s = mutable_run_settings();
    if (const CommandRow* row = find_command_row(s.command); row && row->*form) s.command = row->*form;
}

}  // namespace

// One switch group being read. Each switch reader starts just after its
// letter and returns where the next switch begins (the group's end when the
// switch takes the rest), or refuses the group. The readers are reached
// only through the rows of SWITCH_ROWS.
class GroupReader {
public:
    explicit GroupReader(const char* group) : group_(group) {}

    // A group that begins with a second '-' is one long option (--help);
    // any other is a run of switch letters.
    void read_all() {
        if (group_[0] == '-') {
            const SwitchRow* row = find_long_switch(group_ + 1);
            if (!row) refuse();
            row->read(*this, end_of_group(group_), '-');
            return;
        }
        const char* p = group_;
        while (*p) p = read_switch(p);
    }

    // A group begun by '/' may have been meant as a path: the message says
    // how it was taken and how a path is written instead.
    [[noreturn]] void refuse() const {
        if (mutable_run_settings().switch_char != '/') fatal_error(ERR_UNKNOWN_SWITCH, group_);
        const std::string text = std::string("/") + group_ + " taken as switches; a path is written C:/" + group_;
        fatal_error(ERR_UNKNOWN_SWITCH, text.c_str());
    }

    const char* end_of_group(const char* p) const { return p + std::strlen(p); }

    const char* read_switch(const char* p) {
        const char letter = *p++;
        const SwitchRow* row = find_switch(letter);
        if (!row) refuse();
        return row->read(*this, p, letter);
    }

    // A digit from '0' to max, or a refusal.
    int digit_up_to(char c, int max) const {
        if (c < '0' || c > char('0' + max)) refuse();
        return c - '0';
    }

    const char* read_volume_label(const char* p) {
        RunSettings& s = mutable_run_settings();
        s.volume_label = true;
        s.volume_drive = '@';
        if (is_ascii_letter(p[0]) && p[1] == ':') {
            s.volume_drive = p[0];
            p += 2;
        }
        return p;
    }

    const char* read_archive_bit(const char* p) {
        RunSettings& s = mutable_run_settings();
        if (!*p || !std::strchr("1?0", *p) || !p[1] || !std::strchr("1=0", p[1])) refuse();
        s.archive_bit_filter = p[0] == '1'   ? ArchiveBitFilter::only_set
                               : p[0] == '0' ? ArchiveBitFilter::only_clear
                                             : ArchiveBitFilter::any;
        s.archive_bit_update = p[1] == '1'   ? ArchiveBitUpdate::raise
                               : p[1] == '0' ? ArchiveBitUpdate::sink
                                             : ArchiveBitUpdate::leave;
        return p + 2;
    }

    const char* read_buffer_size(const char* p) {
        if (lower(p[0]) != 's' || lower(p[1]) != 'i' || lower(p[2]) != 'o') refuse();
        p += 3;
        std::uint32_t kib = 0;
        for (; is_digit(*p); ++p)
            if (kib <= IO_BUFFER_KIB_MAX) kib = kib * 10 + std::uint32_t(*p - '0');
        if (kib > IO_BUFFER_KIB_MAX) kib = IO_BUFFER_KIB_MAX;
        mutable_run_settings().io_buffer_size = kib * 1024;
        return p;
    }

    const char* read_copy_extensions(const char* p) {
        if (std::strlen(p) > COPY_EXTENSIONS_MAX) fatal_error(ERR_TOO_MANY_EXTENSIONS, "max 16");
        std::string list = p;
        upper_case_name(list.data());
        mutable_run_settings().copy_extensions = list;
        return end_of_group(p);
    }

    const char* read_date(const char* p);

    const char* read_json(const char* p) {
        mutable_run_settings().json_listing = true;
        return p;
    }

    const char* read_method(const char* p) {
        mutable_run_settings().pack_method = digit_up_to(*p, 4);
        mutable_run_settings().method_chosen = true;
        return p + 1;
    }

    // j and a decimal number of workers: 0 one per core, 1 one thread.
    const char* read_workers(const char* p) {
        if (*p < '0' || *p > '9') refuse();
        unsigned n = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (n < 100000) n = n * 10 + unsigned(*p - '0');
        mutable_run_settings().workers = n;
        return p;
    }

    const char* read_overwrite_mode(const char* p) {
        mutable_run_settings().overwrite_mode = std::uint8_t(digit_up_to(*p, 2));
        return p + 1;
    }

    const char* read_path_mode(const char* p);

    const char* read_speed(const char* p, bool upper_case) {
        RunSettings& s = mutable_run_settings();
        if (*p == OPTIMAL_SIGN) {
            s.optimal_parse = true;
            return p + 1;
        }
        s.optimal_parse = false;
        int level;
        if (is_digit(*p))
            level = *p - '0' + 1;
        else if (static_cast<unsigned char>(*p) == INFINITY_SIGN)
            level = SPEED_LEVEL_SLOWEST;
        else
            refuse();
        if (upper_case) s.q_variant = true;
        if (s.q_variant) ++level;
        s.speed_level = level;
        s.search_limit = std::uint16_t((4096 >> level) + 1);
        s.speed_chosen = true;
        return p + 1;
    }

    const char* read_subdirs(const char* p, bool store_them) {
        RunSettings& s = mutable_run_settings();
        s.include_subdirs = true;
        if (store_them) s.store_directories = true;
        turn_command(&CommandRow::with_stored_paths);
        return p;
    }

    const char* read_work_dir_from_environment(const char* p) {
        const char* value = dos::environment("TMP");
        if (!value) value = dos::environment("TEMP");
        set_work_dir(value ? value : "");
        return p;
    }

    // The directory is the rest of the group. A w that ends its group was
    // most likely meant to take the next argument ("-w /tmp"), which would
    // then be read as the archive: refused, with the form that works.
    const char* read_work_dir(const char* p) {
        if (*p == '\0') {
            const char sc = mutable_run_settings().switch_char;
            const std::string example = sc == '/' ? "/wC:\\TEMP" : "-w/tmp";
            fatal_error(ERR_UNKNOWN_SWITCH,
                        (std::string(1, sc) + group_ + ": the work directory must follow the w in its group, as " +
                         example)
                            .c_str());
        }
        set_work_dir(p);
        return end_of_group(p);
    }

    // Keeps the directory so that a temporary file's name can be put right
    // after it; either separator already there will do.
    static void set_work_dir(const char* dir) {
        RunSettings& s = mutable_run_settings();
        s.work_dir = dir;
        if (!s.work_dir.empty() && s.work_dir.back() != '\\' && s.work_dir.back() != '/')
            s.work_dir += s.path_separator;
    }

    const char* read_skip_pattern(const char* p) {
        mutable_run_settings().skip_pattern_switches.emplace_back(p);
        return end_of_group(p);
    }

    // Flag digits: the character right after z is always taken (only 0..6
    // mean anything); after it only the digits 0..6 are.
    const char* read_flags(const char* p) {
        if (!*p) return p;
        set_flag(*p++);
        while (*p >= '0' && *p <= '6') set_flag(*p++);
        return p;
    }

    static void set_flag(char digit) {
        RunSettings& s = mutable_run_settings();
        switch (digit) {
        case '0': s.show_time = true; break;
        case '1': s.terse = true; break;
        case '2':
        case '3': s.small_stub = true; break;
        case '4': s.move_files = true; break;
        case '5': s.brief_listing = s.brief_totals = true; break;
        case '6': s.list_file_mode = true; break;
        default: break;
        }
    }

    const char* group_;
};

namespace {

// Upper bounds of the fields of a date switch, in the order typed: year,
// month, day, hour, minute, second. A value beyond them would spill into
// the neighbouring field of the packed words, so it is refused.
constexpr int DATE_FIELD_MAX[6] = {99, 12, 31, 23, 59, 59};

dos::DosDateTime pack_date_fields(const int (&field)[6]) {
    int year = field[0] - 80;
    if (year < 0) year += 100;
    const int month = field[1] < 1 ? 1 : field[1];
    const int day = field[2] < 1 ? 1 : field[2];
    dos::DosDateTime when;
    when.date = std::uint16_t(year * 512 + month * 32 + day);
    when.time = std::uint16_t(field[3] * 2048 + field[4] * 32 + field[5] / 2);
    return when;
}

}  // namespace

// da/db and up to six digit pairs, the last switch of its group.
const char* GroupReader::read_date(const char* p) {
    const char which = lower(*p);
    if (which != 'a' && which != 'b') refuse();
    ++p;
    int field[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6 && *p; ++i, p += 2) {
        if (!is_digit(p[0]) || !is_digit(p[1])) refuse();
        field[i] = (p[0] - '0') * 10 + (p[1] - '0');
        if (field[i] > DATE_FIELD_MAX[i]) refuse();
    }
    if (*p) refuse();
    DateBound& bound = which == 'a' ? mutable_run_settings().date_after : mutable_run_settings().date_before;
    bound.given = true;
    bound.when = pack_date_fields(field);
    return p;
}

const char* GroupReader::read_path_mode(const char* p) {
    RunSettings& s = mutable_run_settings();
    const int form = digit_up_to(*p, 4);
    switch (form) {
    case 0:
        s.path_mode = 0;
        turn_command(&CommandRow::with_stored_paths);
        if (const CommandRow* row = find_command_row(s.command); row && row->brief_with_stored_paths)
            s.brief_listing = s.brief_totals = true;
        break;
    case 1:
        s.path_mode = 1;
        break;
    case 2:
    case 4:
        s.path_mode = 2;
        s.keep_drive = s.keep_drive || form == 4;
        turn_command(&CommandRow::with_full_paths);
        break;
    case 3:
        s.path_mode = 3;
        turn_command(&CommandRow::with_names_only);
        break;
    }
    return p + 1;
}

namespace {

// Each switch as the parser takes it and as --help shows it; the parser
// reaches a reader only through its row, so a switch cannot be taken
// without its line of help. The letter is matched in either case, and the
// reader is told the case typed where it matters (q/Q, s/S, w/W).
constexpr SwitchRow SWITCH_ROWS[] = {
    {'?', nullptr, "-?", "the usage text alone (status 1)",
     [](GroupReader&, const char*, char) -> const char* { show_usage(); }},
    {'$', nullptr, "-$[d:]", "store the volume label of drive d (a, u)",
     [](GroupReader& r, const char* p, char) { return r.read_volume_label(p); }},
    {'a', nullptr, "-a[1?0][1=0]", "archive bit: only set/any/clear, then set/keep/clear it",
     [](GroupReader& r, const char* p, char) { return r.read_archive_bit(p); }},
    {'b', nullptr, "-bsio<n>", "stream buffers of n KiB (above 63: 63; 0: the default)",
     [](GroupReader& r, const char* p, char) { return r.read_buffer_size(p); }},
    {'c', nullptr, "-c.ext.ext", "store files with these extensions unpacked",
     [](GroupReader& r, const char* p, char) { return r.read_copy_extensions(p); }},
    {'d', nullptr, "-da<date>, -db<date>", "files not older (a), not newer (b) than yymmddhhmmss",
     [](GroupReader& r, const char* p, char) { return r.read_date(p); }},
    {'j', nullptr, "-j<n>", "threads: 0 one per core (the default), 1 one at a time",
     [](GroupReader& r, const char* p, char) { return r.read_workers(p); }},
    {'k', nullptr, "-k, -k0", "keep exact names, modes, times, links; 0 the DOS view",
     [](GroupReader&, const char* p, char) {
         RunSettings& s = mutable_run_settings();
         const bool dos_view = *p == '0';
         s.keep_host_attributes = !dos_view;
         s.dos_view = dos_view;
         return dos_view ? p + 1 : p;
     }},
    {'m', nullptr, "-m<n>", "method 0 (store) to 4 (the default)",
     [](GroupReader& r, const char* p, char) { return r.read_method(p); }},
    {'o', nullptr, "-o<n>", "overwrite: 0 if newer, 1 always, 2 ask first",
     [](GroupReader& r, const char* p, char) { return r.read_overwrite_mode(p); }},
    {'p', nullptr, "-p<n>", "paths 0 as given/1 less first dir/2 full/3 none/4 drive",
     [](GroupReader& r, const char* p, char) { return r.read_path_mode(p); }},
    {'q', nullptr, "-q<n>, -Q<n>, -q+", "speed 0..9, higher is faster and larger; + smallest",
     [](GroupReader& r, const char* p, char typed) { return r.read_speed(p, typed == 'Q'); }},
    {'r', nullptr, "-r", "read past damage (t x e p l v); d with no names: repair",
     [](GroupReader&, const char* p, char) {
         mutable_run_settings().recover = true;
         return p;
     }},
    {'s', nullptr, "-s, -S", "include subdirectories; S also stores the directories",
     [](GroupReader& r, const char* p, char typed) { return r.read_subdirs(p, typed == 'S'); }},
    {'w', nullptr, "-w<dir>, -W", "temporary files in dir (same group) or in $TMP/$TEMP",
     [](GroupReader& r, const char* p, char typed) {
         return typed == 'W' ? r.read_work_dir_from_environment(p) : r.read_work_dir(p);
     }},
    {'x', nullptr, "-x<name>", "skip files matching name (wildcards allowed; @listfile)",
     [](GroupReader& r, const char* p, char) { return r.read_skip_pattern(p); }},
    {'z', nullptr, "-z<digits>", "0 time 1 terse 2,3 small stub 4 move 5 brief 6 list file",
     [](GroupReader& r, const char* p, char) { return r.read_flags(p); }},
    {0, "help", "--help", "this text: the usage and every switch (status 0)",
     [](GroupReader&, const char*, char) -> const char* { show_help(); }},
    {0, "json", "--json", "l, v: the listing as one JSON document (man vak)",
     [](GroupReader& r, const char* p, char) { return r.read_json(p); }},
    {0, "version", "--version", "the version line (status 0)",
     [](GroupReader&, const char*, char) -> const char* { show_version(); }},
};

// Where the descriptions of --help begin (after the widest form), and the
// width every line keeps within, so that none wraps on a terminal.
constexpr std::size_t HELP_TEXT_COLUMN = 22;
constexpr std::size_t HELP_LINE_MAX = 79;

constexpr bool rows_are_sound() {
    for (const SwitchRow& row : SWITCH_ROWS) {
        if ((row.letter == 0) == (row.name == nullptr)) return false;  // a letter or a long name
        if (row.letter >= 'A' && row.letter <= 'Z') return false;      // letters are matched in lower case
        if (!row.form || !row.text || !row.text[0] || !row.read) return false;
        if (std::string_view(row.form).size() + 2 > HELP_TEXT_COLUMN) return false;
        if (HELP_TEXT_COLUMN + std::string_view(row.text).size() > HELP_LINE_MAX) return false;
        for (const SwitchRow& other : SWITCH_ROWS)
            if (&other != &row && row.letter != 0 && other.letter == row.letter) return false;
    }
    return true;
}
static_assert(rows_are_sound(), "each switch has one row, a form that fits its column and a short line of help");

// x and e take the first argument that ends in the path separator as the
// directory to extract into.
void take_destination(char* arg) {
    RunSettings& s = mutable_run_settings();
    if (!command_row(s.command).takes_destination || !s.dest_dir.empty()) return;
    const std::size_t n = std::strlen(arg);
    if (n == 0 || arg[n - 1] != s.path_separator) return;
    s.dest_dir = arg;
    arg[0] = '\0';
}

void check_combinations() {
    const RunSettings& s = mutable_run_settings();
    if (s.path_mode == 3 && s.include_subdirs)
        fatal_error(ERR_ILLEGAL_COMBINATION, "combining subdirectories and striping of path");
    if (s.archive_bit_update != ArchiveBitUpdate::leave && s.move_files)
        fatal_error(ERR_ILLEGAL_COMBINATION, "combining MOVE and attribute update");
    if (s.json_listing && !command_row(s.command).lists)
        fatal_error(ERR_ILLEGAL_COMBINATION, "--json goes with l or v, the listings");
}

}  // namespace

std::span<const SwitchRow> switch_rows() { return SWITCH_ROWS; }

const SwitchRow* find_switch(char letter) {
    for (const SwitchRow& row : SWITCH_ROWS)
        if (row.letter != 0 && row.letter == lower(letter)) return &row;
    return nullptr;
}

const SwitchRow* find_long_switch(const char* name) {
    for (const SwitchRow& row : SWITCH_ROWS)
        if (row.name && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

std::string help_text() {
    std::string text = USAGE_TEXT;
    text += "Every switch, after the command word (- or /; grouped as in -sm3p2):\n";
    for (const SwitchRow& row : SWITCH_ROWS) {
        std::string line = std::string(" ") + row.form;
        line.append(HELP_TEXT_COLUMN - line.size(), ' ');
        text += line + row.text + "\n";
    }
    text += "The archive - is standard output for a, standard input for t, l, v, x, e and p.\n";
    text += "After an argument -- every argument is a name, whatever it begins with.\n";
    text += "The manual page tells more: man vak\n";
    return text;
}

void show_help() {
    const std::string text = help_text();
    dos::write_stdout(text.data(), text.size());
    dos::flush_stdout();
    std::exit(0);
}

void show_version() {
    dos::write_stdout(VERSION_LINE, sizeof VERSION_LINE - 1);
    dos::flush_stdout();
    std::exit(0);
}

void parse_switches(int argc, char** argv) {
    RunSettings& s = mutable_run_settings();
    if (!s.speed_chosen) {
        s.speed_level = SPEED_LEVEL_DEFAULT;
        s.search_limit = SEARCH_LIMIT_DEFAULT;
    }
    for (int i = 2; i < argc; ++i) {
        char* arg = argv[i];
        if (is_switch_argument(argv, i, s.switch_char, s.switches_end)) {
            arg[0] = '\0';
            GroupReader(arg + 1).read_all();
        } else {
            take_destination(arg);
        }
    }
    check_combinations();
}
