// The JSON listing: the document of one archive run, its string escapes
// and its times (see ops/JsonListing.h). Relies on dos/Dos.h for the code
// page and UTF-8 conversions, on the entry reader for a link's text and
// on ops/EntryBuffer for the entries' text waiting for the end.
// Untrusted: every text taken from the archive; none reaches the document
// without json_string, and a link's text is read within a fixed bound.
#include "ops/JsonListing.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "console/Console.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "ops/ArchiveRun.h"
#include "ops/Extract.h"
#include "ops/HeldEntry.h"
#include "unpack/EntryReader.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

std::string hex_bytes(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        out += HEX_DIGITS[c >> 4];
        out += HEX_DIGITS[c & 15];
    }
    return out;
}

std::string digits(std::int64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    return buf;
}

// Permission bits as four octal digits, "0644".
std::string octal_mode(std::uint16_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & HOST_MODE_BITS));
    return buf;
}

// "key":value, with the comma before every pair but an object's first.
// An object may also go out in pieces: the text so far without its
// closing brace, then one that goes on after what came between.
class JsonObject {
public:
    JsonObject() = default;
    // The rest of an object: the pairs follow after, each after a comma.
    explicit JsonObject(std::string continues_after) : text_(std::move(continues_after)) {}
    void raw(const char* key, const std::string& value) {
        text_ += text_.empty() ? "{" : ",";
        text_ += '"';
        text_ += key;
        text_ += "\":";
        text_ += value;
    }
    void text(const char* key, const std::string& utf8) { raw(key, json_string(utf8)); }
    void number(const char* key, std::uint64_t v) { raw(key, std::to_string(v)); }
    void null(const char* key) { raw(key, "null"); }
    // A host text: as a string, and when it is not valid UTF-8 its exact
    // bytes in hex under key_bytes (otherwise null there).
    void host_text(const char* key, const char* key_bytes, const std::string* bytes) {
        if (!bytes) {
            null(key);
            null(key_bytes);
            return;
        }
        text(key, *bytes);
        if (dos::is_utf8(bytes->data(), bytes->size())) null(key_bytes);
        else raw(key_bytes, '"' + hex_bytes(*bytes) + '"');
    }
    std::string done() { return text_.empty() ? "{}" : text_ + "}"; }
    const std::string& unclosed() const { return text_; }

private:
    std::string text_;
};

std::string cp437_json(const std::string& cp437) { return json_string(dos::cp437_text_to_utf8(cp437.data(), cp437.size())); }

std::string attribute_letters(std::uint8_t a) {
    std::string out;
    out += a & dos::ATTR_ARCHIVE ? 'A' : '.';
    out += a & dos::ATTR_SYSTEM ? 'S' : '.';
    out += a & dos::ATTR_HIDDEN ? 'H' : '.';
    out += a & dos::ATTR_READ_ONLY ? 'R' : '.';
    return out;
}

// Standard output as a byte stream, for the kept entries.
class StandardOutput final : public ByteOutput {
public:
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override {
        dos::write_stdout(bytes, n);
        return n;
    }
};

// Names the directory and the switch that names another one.
[[noreturn]] void spill_failed(const std::string& work_dir) {
    const std::string where = work_dir.empty() ? "the current directory" : work_dir;
    fatal_error(ERR_CANT_WRITE_TEMP, ("the listing's temporary file in " + where + "; -w names another").c_str());
}

const char* kind_name(JsonEntryKind kind) {
    switch (kind) {
    case JsonEntryKind::file: return "file";
    case JsonEntryKind::link: return "link";
    case JsonEntryKind::directory: return "directory";
    case JsonEntryKind::label: return "label";
    }
    return "file";
}

}  // namespace

std::string json_string(const std::string& text) {
    const std::string utf8 = dos::utf8_or_replacement(text.data(), text.size());
    std::string out = "\"";
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += HEX_DIGITS[c >> 4];
                out += HEX_DIGITS[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + '"';
}

std::string iso_utc_time(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Days since 1970 to the civil date of the proleptic Gregorian calendar,
    // in eras of 400 years (146097 days), counted from 0000-03-01.
    std::int64_t days = seconds / 86400, second_of_day = seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return digits(year, 4) + '-' + digits(month, 2) + '-' + digits(day, 2) + 'T' + digits(second_of_day / 3600, 2) +
           ':' + digits(second_of_day / 60 % 60, 2) + ':' + digits(second_of_day % 60, 2) + '.' +
           digits(nanoseconds % NANOSECONDS_PER_SECOND, 9) + 'Z';
}

std::string iso_dos_time(std::uint16_t date, std::uint16_t time) {
    const unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
    const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return "";
    return digits((date >> 9) + 1980, 4) + '-' + digits((date >> 5) & 0x0F, 2) + '-' + digits(date & 0x1F, 2) + 'T' +
           digits(time >> 11, 2) + ':' + digits((time >> 5) & 0x3F, 2) + ':' + digits((time & 0x1F) * 2, 2);
}

void JsonListing::add_entry(const std::string& work_dir, JsonEntryKind kind, const FileHeader& record,
                            const HostAttributes* host, const std::string* link_target) {
    JsonObject o;
    o.raw("kind", std::string("\"") + kind_name(kind) + '"');
    const std::string name = record.stored_name;
    o.raw("name", cp437_json(name));
    if (kind == JsonEntryKind::label) label_ = name;
    o.host_text("host_name", "host_name_bytes", host ? &host->path : nullptr);
    const bool has_data = kind == JsonEntryKind::file || kind == JsonEntryKind::link;
    if (has_data) {
        o.number("original_size", record.original_size);
        o.number("packed_size", record.packed_size);
        o.number("method", compression_method(record));
        o.text("crc", format_hex32(record.crc));
    } else {
        o.null("original_size");
        o.null("packed_size");
        o.null("method");
        o.null("crc");
    }
    if (kind == JsonEntryKind::label) o.text("serial", format_hex32(record.crc));
    else o.null("serial");
    const std::string local = iso_dos_time(record.dos_date, record.dos_time);
    if (local.empty()) o.null("time_local");
    else o.text("time_local", local);
    if (host && host->has_time) o.text("time_utc", iso_utc_time(host->seconds, host->nanoseconds));
    else o.null("time_utc");
    o.text("attributes", attribute_letters(record.attributes));
    if (host && host->has_mode) o.text("mode", octal_mode(host->mode));
    else o.null("mode");
    o.host_text("link_target", "link_target_bytes", kind == JsonEntryKind::link ? link_target : nullptr);
    if (!entries_) {
        entries_ = std::make_unique<EntryBuffer>(work_dir, JSON_ENTRIES_MEMORY);
        work_dir_ = work_dir;
    }
    std::string text = entries_->size() == 0 ? std::string() : std::string(1, ',');
    text += o.done();
    if (entries_->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) != text.size())
        spill_failed(work_dir);
}

void JsonListing::finish(const std::string& archive_name, std::uint32_t count, std::uint64_t total_original,
                         std::uint64_t total_packed, std::uint32_t errors) {
    JsonObject o;
    o.raw("archive", cp437_json(archive_name));
    if (comment_) o.raw("comment", cp437_json(*comment_));
    else o.null("comment");
    if (label_) o.raw("label", cp437_json(*label_));
    else o.null("label");
    o.text("envelope", envelope_ ? "present" : "none");
    // The entries go out between the head and the tail as they were kept,
    // never gathered into one string with them.
    o.raw("entries", "[");
    dos::write_stdout(o.unclosed().data(), o.unclosed().size());
    if (entries_) {
        StandardOutput out;
        if (!entries_->copy_to(out)) spill_failed(work_dir_);
    }
    JsonObject rest("]");
    rest.number("count", count);
    rest.number("original_size", total_original);
    rest.number("packed_size", total_packed);
    rest.number("errors", errors);
    const std::string tail = rest.done() + "\n";
    dos::write_stdout(tail.data(), tail.size());
    if (entries_) entries_->clear();
    comment_.reset();
    label_.reset();
    envelope_ = false;
}

std::optional<std::string> read_link_target(ArchiveRun& run) {
    ArchiveInput& data = entry_input(run);
    const std::uint64_t start = data.tell();
    LinkTextSink sink;
    const EntryOutcome outcome =
        require_entry_read(read_entry_data(run.engines.unpacker(), data, entry_data_of(run.header), sink, nullptr),
                           run.archive_name.c_str());
    data.seek(start + run.header.packed_size);
    if (outcome == EntryOutcome::sound && !sink.text.empty() && sink.text.find('\0') == std::string::npos)
        return sink.text;
    console_write("CRC-error in ");
    console_write(run.header.stored_name);
    console_new_line();
    error_count += 1;
    return std::nullopt;
}
