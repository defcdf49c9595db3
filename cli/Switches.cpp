// The switch parser. Its input is the command line, untrusted: every
// group is read strictly from left to right, a switch outside its accepted
// form ends the program through fatal_error naming the group as typed, and
// values are held in strings and bounded numbers, so no group length or
// digit count can overrun anything.
#include "cli/Switches.h"

#include <cstdlib>
#include <cstring>
#include <string>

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

bool is_switch_group(const char* arg, char switch_char) {
    if (arg[0] == '\0' || arg[0] != switch_char) return false;
    if (switch_char != '/') return true;
    return std::strchr(arg + 1, '/') == nullptr && !dos::exists(arg);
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

// One switch group being read. Each switch reader starts just after its
// letter and returns where the next switch begins (the group's end when the
// switch takes the rest), or refuses the group.
class GroupReader {
public:
    explicit GroupReader(const char* group) : group_(group) {}

    void read_all() {
        const char* p = group_;
        while (*p) p = read_switch(p);
    }

private:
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
        switch (lower(letter)) {
        case '?': show_usage();
        case '$': return read_volume_label(p);
        case 'a': return read_archive_bit(p);
        case 'b': return read_buffer_size(p);
        case 'c': return read_copy_extensions(p);
        case 'd': return read_date(p);
        case 'j': return read_workers(p);
        case 'k': mutable_run_settings().keep_host_attributes = true; return p;
        case 'm': return read_method(p);
        case 'o': return read_overwrite_mode(p);
        case 'p': return read_path_mode(p);
        case 'q': return read_speed(p, letter == 'Q');
        case 's': return read_subdirs(p, letter == 'S');
        case 'w': return letter == 'W' ? read_work_dir_from_environment(p) : read_work_dir(p);
        case 'x': return read_skip_pattern(p);
        case 'z': return read_flags(p);
        default: refuse();
        }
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
}

}  // namespace

void parse_switches(int argc, char** argv) {
    RunSettings& s = mutable_run_settings();
    if (!s.speed_chosen) {
        s.speed_level = SPEED_LEVEL_DEFAULT;
        s.search_limit = SEARCH_LIMIT_DEFAULT;
    }
    for (int i = 2; i < argc; ++i) {
        char* arg = argv[i];
        if (is_switch_group(arg, s.switch_char)) {
            arg[0] = '\0';
            GroupReader(arg + 1).read_all();
        } else {
            take_destination(arg);
        }
    }
    check_combinations();
}
