// Listing: the heading, one or two lines per listed record, the brief and
// terse forms, and the footer that ends every command with its count.
// Formats only; relies on the console number formats, the country
// settings and dos::write_stdout_cp437. Record fields come from the
// archive and are untrusted, but every field is printed within a fixed
// width or as plain text, so no value can overrun a column buffer.
#include "ops/Listing.h"

#include <algorithm>
#include <cstring>

#include "ops/Commands.h"
#include "ops/RunSettings.h"
#include "console/Country.h"
#include "console/Console.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "format/ExtractPolicy.h"

namespace {

// Lines are built and padded in code page 437, one byte per character, so
// the columns line up; they become UTF-8 only on their way out. A line of
// an exact host name is built in UTF-8 and padded by the columns shown.
void put(const std::string& line) { dos::write_stdout_cp437(line.data(), line.size()); }
// A line that shows an exact host name is UTF-8 already (the name made
// safe to show, every other field plain ASCII).
void put(const std::string& line, bool utf8) {
    if (utf8) dos::write_stdout(line.data(), line.size());
    else put(line);
}

// The columns text takes on the terminal: in code page 437 a byte is a
// column; UTF-8 takes the columns a terminal shows it in.
std::size_t shown_columns(const std::string& text, bool utf8) { return utf8 ? dos::shown_width(text) : text.size(); }

// Pads text to width columns: in code page 437 a byte is a column; a
// UTF-8 name is padded by the columns a terminal shows it in.
void append_padded(std::string& out, const std::string& text, std::size_t width, bool utf8 = false) {
    out += text;
    const std::size_t shown = shown_columns(text, utf8);
    if (shown < width) out.append(width - shown, ' ');
}

// A number right-aligned in width columns; one with more digits than that
// takes the room it needs, so that no count or total loses its high digits.
void append_field(std::string& out, std::size_t width, std::uint64_t v, char fill) {
    char buf[24];
    std::size_t digits = 1;
    for (std::uint64_t rest = v / 10; rest != 0; rest /= 10) ++digits;
    format_decimal_field(buf, digits > width ? digits : width, v, fill, true);
    out += buf;
}

void put_two(char* at, unsigned v, char fill) {
    at[0] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : fill;
    at[1] = static_cast<char>('0' + v % 10);
}

void put_year(char* at, unsigned year) {
    for (int i = 3; i >= 0; --i, year /= 10) at[i] = static_cast<char>('0' + year % 10);
}

// 11 + 11 columns of sizes, a space and the saving in 5 characters. Each
// size column is a space and 10 digits, so that a total of more digits
// widens its column and still stands apart from its neighbour.
void append_sizes_and_ratio(std::string& out, std::uint64_t original, std::uint64_t compressed) {
    out += ' ';
    append_field(out, 10, original, ' ');
    out += ' ';
    append_field(out, 10, compressed, ' ');
    // The ratio of totals beyond 32 bits: both scaled down alike.
    std::uint64_t saved = compressed <= original ? original - compressed : 0;
    while (original > 0xFFFFFFFFu) {
        original >>= 1;
        saved >>= 1;
    }
    const unsigned r = per_mille(static_cast<std::uint32_t>(saved), static_cast<std::uint32_t>(original));
    out += ' ';
    if (r >= 1000) {
        out += "100.0";
    } else if (r == 0) {
        out += "  0.0";
    } else {
        out += ' ';
        out += r >= 100 ? static_cast<char>('0' + r / 100) : ' ';
        out += static_cast<char>('0' + r / 10 % 10);
        out += '.';
        out += static_cast<char>('0' + r % 10);
    }
}

void append_file_count(std::string& out, std::uint32_t count) {
    append_field(out, 5, count, ' ');
    out += " files.  ";
}

using dos::is_separator;

struct SplitName {
    std::string drive, directory, base, extension;
};

SplitName split_name(const char* name) {
    SplitName s;
    if (name[0] && name[1] == ':') {
        s.drive.assign(name, 2);
        name += 2;
    }
    const char* file = name;
    for (const char* p = name; *p; ++p)
        if (is_separator(*p)) file = p + 1;
    s.directory.assign(name, file);
    const char* dot = std::strrchr(file, '.');
    if (dot) {
        s.base.assign(file, dot);
        s.extension = dot;
    } else {
        s.base = file;
    }
    return s;
}

void append_flags(std::string& out, std::uint8_t attributes) {
    out += attributes & dos::ATTR_ARCHIVE ? 'A' : '.';
    out += attributes & dos::ATTR_SYSTEM ? 'S' : '.';
    out += attributes & dos::ATTR_HIDDEN ? 'H' : '.';
    out += attributes & dos::ATTR_READ_ONLY ? 'R' : '.';
    out += ' ';
}

// True for the long listing, which puts each name on a line of its own.
bool verbose_listing(const RunSettings& settings) { return command_row(settings.command).verbose; }

void print_heading(bool verbose, bool terse) {
    std::string line = verbose ? std::string(14, ' ') : "Filename      ";
    line += "   Original Compressed Vak'd  Last modification";
    if (!terse) line += "  MPASHR CRC";
    line += '\n';
    if (!terse) {
        line += verbose ? std::string(14, ' ') : "--------------";
        line += " ---------- ---------- ----- ------------------- ------ --------\n";
    }
    put(line);
}

// Ends a name that overran its column: the figures follow on the next
// line, indented to their columns, so that they still line up.
void break_after_name(std::string& out, std::size_t indent) {
    out += '\n';
    out.append(indent, ' ');
}

// The name column of the short form: 14 characters, or 42 for a
// directory, whose path also covers the size columns. A file name is
// split into its 8 and 4 columns of base and extension; one that does not
// fit them takes the 12 columns whole, and one longer than that stands on
// a line of its own.
void append_short_name(std::string& out, ListKind kind, const char* name, bool utf8) {
    if (kind == ListKind::label) {
        const std::string label = name;
        if (label.size() <= 14) {
            append_padded(out, label, 14);
        } else {
            out += label;
            break_after_name(out, 14);
        }
        return;
    }
    const SplitName s = split_name(name);
    append_padded(out, s.drive, 2);
    if (kind == ListKind::file) {
        if (shown_columns(s.base, utf8) <= 8 && shown_columns(s.extension, utf8) <= 4) {
            append_padded(out, s.base, 8, utf8);
            append_padded(out, s.extension, 4, utf8);
            return;
        }
        const std::string whole = s.base + s.extension;
        if (shown_columns(whole, utf8) <= 12) {
            append_padded(out, whole, 12, utf8);
        } else {
            out += whole;
            break_after_name(out, 14);
        }
        return;
    }
    const std::string path = s.directory + s.base + s.extension;
    const std::size_t shown = shown_columns(path, utf8);
    if (shown <= 40) append_padded(out, path, 40, utf8);
    else if (!utf8) out += "..." + path.substr(path.size() - 37);
    else append_padded(out, "..." + dos::shown_tail(path, 37), 40, true);  // whole characters only
}

void append_attribute_column(std::string& out, const RunSettings& s, ListKind kind, const FileHeader& record) {
    const char separator = s.path_separator;
    if (kind == ListKind::label) {
        out += "Label #";
        return;
    }
    if (kind == ListKind::directory) {
        out += separator;
        out += separator;
    } else {
        out += static_cast<char>('0' + compression_method(record));
        const bool has_path = std::strchr(record.stored_name, separator) != nullptr;
        out += has_path ? separator : '.';
    }
    append_flags(out, record.attributes);
}

void print_normal_entry(const RunSettings& s, ListKind kind, const FileHeader& record, const std::string& name,
                        bool utf8) {
    std::string line;
    if (verbose_listing(s)) {
        line = name;
        line += '\n';
        line.append(kind == ListKind::directory ? 42 : 14, ' ');
    } else {
        append_short_name(line, kind, name.c_str(), utf8);
    }
    if (kind == ListKind::label) line.append(28, ' ');
    else if (kind == ListKind::file)
        append_sizes_and_ratio(line, record.original_size, record.packed_size);
    line += ' ';
    line += format_dos_datetime(record.dos_date, record.dos_time);
    line += ' ';
    append_attribute_column(line, s, kind, record);
    if (kind != ListKind::directory) line += format_hex32(record.crc);
    line += '\n';
    put(line, utf8);
}

void print_brief_entry(ListKind kind, const FileHeader& record, const std::string& name, bool utf8) {
    std::string line = format_dos_datetime(record.dos_date, record.dos_time).substr(0, BRIEF_DATETIME_SIZE);
    line += ' ';
    if (kind == ListKind::label) line += "Label.....";
    else if (kind == ListKind::directory) line += "Directory.";
    else append_field(line, 10, record.original_size, '.');
    line += ' ';
    line += name;
    line += '\n';
    put(line, utf8);
}

// The total in a 13-column field of '=' whose leading '=' all turn into
// spaces except the one right before the digits (more digits widen it).
void append_brief_total(std::string& out, std::uint64_t total) {
    std::string field;
    append_field(field, 12, total, '=');
    field.insert(0, 1, '=');
    std::size_t fill = 0;
    while (field[fill] == '=') ++fill;
    for (std::size_t i = 0; i + 1 < fill; ++i) field[i] = ' ';
    out += field;
}

}  // namespace

void ArchiveListing::print_entry(const RunSettings& settings, ListKind kind, const FileHeader& record,
                                 const HostAttributes* host, const std::string* link_target,
                                 std::uint64_t data_offset) {
    if (settings.json_listing) {
        total_original_ += record.original_size;
        total_compressed_ += record.packed_size;
        const JsonEntryKind json_kind = kind == ListKind::label       ? JsonEntryKind::label
                                        : kind == ListKind::directory ? JsonEntryKind::directory
                                        : host && host->kind == HostKind::symlink ? JsonEntryKind::link
                                                                                  : JsonEntryKind::file;
        // A program that keeps the listing through its observer has no use
        // for the document.
        if (settings.listing_observer) settings.listing_observer->entry(json_kind, record, host, link_target, data_offset);
        else json_.add_entry(settings.work_dir, json_kind, record, host, link_target);
        return;
    }
    const std::string* host_path = host ? &host->path : nullptr;
    if (!heading_printed_) {
        heading_printed_ = true;
        total_original_ = 0;
        total_compressed_ = 0;
        newest_listed_ = 0;
        if (!settings.brief_listing) print_heading(verbose_listing(settings), settings.terse);
    }
    total_original_ += record.original_size;
    total_compressed_ += record.packed_size;
    newest_listed_ = std::max(newest_listed_, std::uint32_t(record.dos_date) << 16 | record.dos_time);
    if (settings.terse) return;
    const bool utf8 = host_path != nullptr;
    const std::string name = utf8 ? dos::host_text_for_display(host_path->c_str()) : record.stored_name;
    if (settings.brief_listing) print_brief_entry(kind, record, name, utf8);
    else print_normal_entry(settings, kind, record, name, utf8);
}

void ArchiveListing::print_footer(const RunSettings& settings, std::uint32_t count, const std::string& archive_name,
                                  bool listing, bool on_console) {
    if (settings.json_listing && listing) {
        if (!settings.listing_observer) json_.finish(archive_name, count, total_original_, total_compressed_, error_count);
        total_original_ = total_compressed_ = 0;
        return;
    }
    std::string line;
    if (settings.brief_listing || !listing) {
        append_file_count(line, count);
        if (settings.brief_totals && count > 0) append_brief_total(line, total_original_);
        line += '\n';
    } else if (count == 0) {
        line = "No match found!\n";
    } else {
        line = "============== ========== ========== ===== ===================\n";
        append_file_count(line, count);
        append_sizes_and_ratio(line, total_original_, total_compressed_);
        std::uint8_t attributes = 0;
        dos::DosDateTime when;
        // A stream (standard input, a FIFO, a device) has no date of its
        // own: its newest entry's stands for it.
        const dos::StreamKind kind = dos::stream_kind(archive_name.c_str());
        const bool stream = dos::standard_stream_named(archive_name) != dos::StandardStream::none ||
                            kind == dos::StreamKind::fifo || kind == dos::StreamKind::character_device;
        if (stream) {
            when.date = std::uint16_t(newest_listed_ >> 16);
            when.time = std::uint16_t(newest_listed_ & 0xFFFF);
        } else {
            get_file_info(archive_name.c_str(), attributes, when);
        }
        line += ' ';
        line += format_dos_datetime(when.date, when.time);
        line += '\n';
    }
    if (on_console) console_write(line.c_str());
    else put(line);
    heading_printed_ = false;
}

std::string format_dos_datetime(std::uint16_t date, std::uint16_t time) {
    const CountrySettings& country = country_settings();
    char text[DATETIME_TEXT_SIZE];
    const unsigned year = (date >> 9) + 1980, month = (date >> 5) & 0x0F, day = date & 0x1F;
    const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    std::memset(text, ' ', sizeof text);
    const char ds = country.date_separator, ts = country.time_separator;
    if (country.date_format == 0 || country.date_format == 1) {
        const unsigned first = country.date_format == 0 ? month : day;
        const unsigned second_part = country.date_format == 0 ? day : month;
        put_two(text, first, '0');
        text[2] = ds;
        put_two(text + 3, second_part, '0');
        text[5] = ds;
        put_year(text + 6, year);
    } else {
        put_year(text, year);
        text[4] = ds;
        put_two(text + 5, month, '0');
        text[7] = ds;
        put_two(text + 8, day, '0');
    }
    if (country.clock_24h) {
        put_two(text + 11, hour, ' ');
        text[13] = ts;
        put_two(text + 14, minute, '0');
        text[16] = ts;
        put_two(text + 17, second, '0');
    } else {
        // 0 reads as 12 am and 12 as 12 pm.
        const unsigned shown = hour % 12 == 0 ? 12 : hour % 12;
        put_two(text + 11, shown, ' ');
        text[13] = ts;
        put_two(text + 14, minute, '0');
        text[17] = hour >= 12 ? 'p' : 'a';
        text[18] = 'm';
    }
    return std::string(text, sizeof text);
}
