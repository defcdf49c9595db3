// Adding a file or a directory to the temporary archive (see AddFile.h).
// Relies on dos/Dos.h for the input file, its size, attributes and time and
// the current directory; on the record code for headers and blocks; on the
// console for the progress and result lines. Untrusted: the file's size
// (checked against the 32-bit fields) and the length of its stored name
// (checked against what a header can hold).
#include "ops/AddFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ops/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Errors.h"
#include "format/Crc32.h"
#include "format/CopyBuffer.h"
#include "format/archive_format.h"
#include "dos/HostFiles.h"
#include "dos/PathNames.h"
#include "ops/HostEntries.h"
#include "ops/RunObserver.h"
#include "ops/EntryBuffer.h"
#include "ops/TempFiles.h"
#include "pack/Pack.h"

std::string cant_open_line(std::string name, std::string shown, const std::string& why) {
    // A control character of a name (a line end, an escape) would break
    // the line or act on the terminal: it shows as '?'.
    for (std::string* text : {&name, &shown})
        for (char& c : *text)
            if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
    std::string line = "ADD: Can't open " + name + "!";
    if (!why.empty()) line += " (" + shown + ": " + why + ")";
    else if (shown != name) line += " (" + shown + ")";
    return line + "\n";
}

namespace {

constexpr std::uint64_t ENTRY_SIZE_LIMIT = 0x100000000ull;  // sizes are 32-bit fields
void write_err(const std::string& text) { dos::write_stderr(text.data(), text.size()); }

// The components of a host path, without empty and "." ones.
std::vector<std::string> host_components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = dos::host_drive_length(path);
    while (i < path.size()) {
        std::size_t end = i;
        while (end < path.size() && !dos::is_host_separator(path[end])) ++end;
        if (end > i && path.compare(i, end - i, ".") != 0) parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

// The text after the first (or last) separator of path; path itself if it
// has none.
std::string after_separator(const RunSettings& s, const std::string& path, bool last) {
    const char sep = s.path_separator;
    const std::size_t at = last ? path.rfind(sep) : path.find(sep);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Keeping host attributes, every name has a DOS form, the current
// directory's too: its components as DOS names (with '_' for what has
// none), as an absolute DOS path ending in a separator; empty when the
// directory cannot be read.
std::string substitute_current_directory(const RunSettings& s) {
    std::string cwd;
    if (!dos::host_current_directory(cwd)) return "";
    std::string out(1, s.path_separator);
    for (const std::string& part : host_components(cwd))
        out += dos::dos_name_with_substitutes(part.c_str()) + s.path_separator;
    return out;
}

// path made absolute from that directory, when the DOS layer could not.
bool full_path_of_substitutes(const RunSettings& s, const std::string& path, std::string& full) {
    if (!s.keep_host_attributes) return false;
    const std::string cwd = substitute_current_directory(s);
    const bool drive = path.size() >= 2 && path[1] == ':';
    return !cwd.empty() && dos::make_full_path(cwd + path.substr(drive ? 2 : 0), s.path_separator, full);
}

// The full path from its first separator after the drive, that separator
// kept once; the drive in front with keep_drive.
std::string full_path_form(const RunSettings& s, const std::string& path) {
    std::string full;
    if (!dos::make_full_path(path, s.path_separator, full) && !full_path_of_substitutes(s, path, full)) return path;
    const char sep = s.path_separator;
    std::size_t from = 2;
    while (from + 1 < full.size() && full[from + 1] == sep) ++from;
    std::string name = full.substr(from);
    return s.keep_drive ? full.substr(0, 2) + name : name;
}

using dos::is_separator;

std::string drop_drive(const RunSettings& s, std::string name) {
    if (name.size() >= 2 && name[1] == ':' && !s.keep_drive) name.erase(0, 2);
    return name;
}

// A stored name the format can hold: 1 to STORED_NAME_MAX characters.
bool name_fits(const std::string& name, const std::string& display) {
    if (!name.empty() && name.size() <= STORED_NAME_MAX) return true;
    write_err("ADD: Can't store " + display + ": its stored name must have 1 to " +
              format_decimal(STORED_NAME_MAX) + " characters!\n");
    error_count += 1;
    return false;
}

// Each console line is assembled and written at once: one write where
// there would be one per piece.
// The progress lines of adding, and the width blanked after them besides
// the name: at least the text of either line.
constexpr const char PACK_PROGRESS[] = "   % left to vakmure of ";
constexpr const char STORE_PROGRESS[] = "   % left to store of ";
constexpr std::size_t ADD_LINE_WIDTH = 24;
static_assert(ADD_LINE_WIDTH >= sizeof PACK_PROGRESS - 1 && ADD_LINE_WIDTH >= sizeof STORE_PROGRESS - 1);

void write_progress_line(const char* text, const std::string& display) {
    console_write((text + display).c_str());
}

// Copies the input unchanged to the temporary archive; counts what was read.
void store_file(dos::File& input, ByteOutput& out, FileHeader& h, std::uint32_t size) {
    std::uint32_t crc = CRC_INITIAL;
    std::uint32_t copied = 0;
    CopyBuffer piece;
    std::uint8_t* buffer = piece.bytes;
    while (!break_pending()) {
        show_progress(size - std::min(copied, size), size);
        // Up to the size measured, then on to the end should the file have
        // grown (a read that stops at the size costs no read of its own
        // to find the end); never more than the 32-bit size fields can count.
        const std::uint32_t expected = copied < size ? size - copied : COPY_BUFFER_SIZE;
        const std::size_t want = std::min<std::uint64_t>({COPY_BUFFER_SIZE, expected, 0xFFFFFFFFu - copied});
        const std::size_t got = input.read(buffer, want);
        if (got == 0) break;
        require_temp_write(write_with_crc(crc, buffer, got, out) == got);
        copied += static_cast<std::uint32_t>(got);
    }
    h.packed_size = h.original_size = copied;
    h.crc = ~crc;
}

// Packs the input with the run's method; false when the packed data would
// not be smaller than the input, so the entry is to be stored.
bool pack_file(const RunSettings& s, RunEngines& engines, dos::File& input, ByteOutput& out, FileHeader& h, std::uint32_t size) {
    PackJob job;
    job.input = &input;
    job.output = &out;
    job.size = size;
    if (!pack_for_run(engines, job, pack_settings_of(s))) return false;
    h.method = static_cast<std::uint8_t>((h.method & 0xF0) | job.method_used);
    h.packed_size = job.bytes_written;
    h.original_size = job.input_read;
    h.crc = ~job.crc;
    return true;
}

// The line that ends an entry's packing, made where the work is done. It
// names the file read: by its path in code page 437, or, keeping host
// attributes, by its exact host name (UTF-8), which the line's writer
// puts after this text.
std::string result_line(const FileHeader& h, const std::string& display, bool exact) {
    std::string line;
    if (compression_method(h) == 0) {
        line = "Stored ";
    } else {
        char percent[5];
        format_percent_tenths(percent, h.original_size - h.packed_size, h.original_size);
        line.assign(percent, sizeof percent);
        line += "% vakmured from ";
    }
    if (exact) return line;
    line += display;
    line += '\n';
    return line;
}

// Writes the line made by result_line, in the entry's turn.
void write_result_line(const PendingAdd& add) {
    console_write(add.result_line.c_str());
    if (!add.host) return;
    console_write_host(add.source.c_str());
    console_write("\n");
}

}  // namespace

std::string normalised_path(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    if (path.size() >= 2 && path[1] == ':') {
        out = path.substr(0, 2);
        i = 2;
    }
    if (i < path.size() && is_separator(path[i])) out += path[i];
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i])) ++i;
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (end == i) break;
        const std::string component = path.substr(i, end - i);
        if (component != ".") {
            out += component;
            if (end < path.size()) out += path[end];
        }
        i = end;
    }
    return out;
}

std::string stored_name_for(const RunSettings& s, const std::string& path, std::string* removed) {
    const std::string normal = normalised_path(path);
    std::string name;
    switch (s.path_mode) {
    case 1: name = drop_drive(s, after_separator(s, normal, false)); break;
    case 2: return drop_drive(s, full_path_form(s, normal));  // absolute by choice, ".." resolved
    case 3: name = drop_drive(s, after_separator(s, normal, true)); break;
    default: name = drop_drive(s, normal);
    }
    // What x would refuse or drop: everything up to the last ".."
    // component, and (unless a drive is kept in front) leading separators.
    const std::size_t start = name.size() >= 2 && name[1] == ':' ? 2 : 0;
    std::size_t cut = start;
    if (start == 0)
        while (cut < name.size() && is_separator(name[cut])) ++cut;
    for (std::size_t i = start; i < name.size();) {
        std::size_t end = i;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (end - i == 2 && name.compare(i, 2, "..") == 0) cut = std::min(end + 1, name.size());
        i = end + 1;
    }
    if (cut == start) return name;
    if (removed) *removed = name.substr(start, cut - start);
    return name.substr(0, start) + name.substr(cut);
}

std::string host_stored_name_for(const RunSettings& s, const std::string& source) {
    const std::size_t drive = dos::host_drive_length(source);
    bool absolute = drive < source.size() && dos::is_host_separator(source[drive]);
    std::vector<std::string> parts = host_components(source);
    switch (s.path_mode) {
    case 1:
        if (absolute) absolute = false;
        else if (parts.size() > 1) parts.erase(parts.begin());
        break;
    case 2: {
        std::string cwd;
        if (!absolute && !dos::host_current_directory(cwd)) break;  // as found
        std::vector<std::string> full = absolute ? std::vector<std::string>{} : host_components(cwd);
        for (std::string& part : parts) {
            if (part != "..") full.push_back(std::move(part));
            else if (!full.empty()) full.pop_back();
        }
        parts = std::move(full);
        absolute = true;
        break;
    }
    case 3:
        if (parts.size() > 1) parts.erase(parts.begin(), parts.end() - 1);
        absolute = false;
        break;
    default: break;
    }
    if (s.path_mode != 2) {
        // As for the DOS name: up to the last ".." and a leading separator go.
        absolute = false;
        const auto last_up = std::find(parts.rbegin(), parts.rend(), "..");
        if (last_up != parts.rend()) parts.erase(parts.begin(), last_up.base());
    }
    std::string name = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) name += (i ? "/" : "") + parts[i];
    return name;
}

bool is_copy_extension(const std::string& path, const std::string& copy_extensions) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    // The point and the three characters after it; a missing character is
    // 0xFF, which no list holds, so only three-character extensions match.
    std::string ext = path.substr(dot, 4);
    ext.resize(4, '\xFF');
    return copy_extensions.find(ext) != std::string::npos;
}

namespace {

// The path of an input as the host names it, for a message: keeping host
// attributes it is an exact host path.
std::string shown_source(const RunSettings& s, const std::string& source) {
    return s.keep_host_attributes ? dos::argument_to_cp437(source.c_str()) : source;
}

// What an entry records of its input file besides the data. The
// attributes and time of a file opened are taken where its data is read
// (see describe_open_input).
struct InputInfo {
    std::string stored;  // the stored name
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    dos::DosDateTime when;
    std::optional<dos::FileVersion> version;  // as opened, before its bytes are read
};

// Opens the file, takes its version and size as the open found them (no
// further look at the file, nor a second lookup of its name), and makes
// sure an entry can describe it: its size fits the 32-bit fields and its
// stored name fits the header.
bool open_input(const RunSettings& s, dos::File& input, const std::string& path, const std::string& source, InputInfo& info) {
    std::optional<dos::FileVersion> found;
    const bool opened = s.keep_host_attributes ? input.open_exact(source, found) : input.open_plain(source.c_str(), found);
    if (!opened) {
        write_err(cant_open_line(path, shown_source(s, source), input.open_failure()));
        error_count += 1;
        return false;
    }
    input.set_buffer_size(s.io_buffer_size);
    // The version is taken before a byte is read, so that any change while
    // the file is read gives it another version.
    if (dos::FileVersion version; !found && input.version(version)) found = version;
    info.version = found;
    const std::uint64_t length = found ? found->size : 0;
    if (length >= ENTRY_SIZE_LIMIT) {
        write_err("ADD: " + path + " is 4 GiB or larger; an entry cannot hold it!\n");
        error_count += 1;
        return false;
    }
    info.size = static_cast<std::uint32_t>(length);
    return true;
}

// Reports, once per run for each text, what was cut off stored names.
void report_removed(ArchiveRun& run, const std::string& removed) {
    if (removed.empty() || !run.removed_prefixes.insert(removed).second) return;
    write_err("Removing leading " + removed + " from stored names\n");
}

// The stored name of the file or directory at source, when nothing else
// of the run has taken it: true when it may be written under it. The same
// file or directory met again under the name is passed over without a
// word; a different one is refused, naming both.
bool claim_stored_name(ArchiveRun& run, const dos::FileIdentity& identity, const std::string& source,
                       const std::string& stored) {
    const ArchiveRun::StoredFile file{source, identity};
    const auto [it, fresh] = run.stored_files.emplace(stored, file);
    if (fresh) return true;
    if (it->second.identity == file.identity) return false;
    write_err("ADD: Can't store " + source + ": its stored name " + stored + " is taken by " +
              it->second.source + "!\n");
    error_count += 1;
    run.dos_view_losses.collisions += 1;
    return false;
}


// Keeping host attributes: the file at source as its host block will
// describe it (a link: with its text). False, reported, when it is gone.
bool describe_input(const RunSettings& s, const std::string& path, const std::string& source, HostAttributes& host,
                    std::string& link_text) {
    dos::HostStat st;
    std::string why;
    if (!describe_host_file(source, host_stored_name_for(s, source), host, st)) {
        dos::File probe;  // nothing is there (any more): the host says why
        probe.open_exact(source);
        why = probe.open_failure();
    } else if (host.kind == HostKind::symlink && !dos::host_link_text(source, link_text)) {
        why = "Its link text cannot be read";
    } else {
        return true;
    }
    write_err(cant_open_line(path, shown_source(s, source), why));
    error_count += 1;
    return false;
}

// The attributes and DOS time of a file opened to be added, from the open
// file as its data is about to be read: the work stage's, so that the
// main thread looks at each file only once, as it opens it. lost, without
// host attributes: what the entry will not give back, counted from the
// same look at the file.
void describe_open_input(dos::File& input, FileHeader& h, DosViewLosses* lost,
                         const std::optional<dos::FileVersion>& version) {
    std::uint8_t attributes = 0;
    dos::DosDateTime when;
    bool described = false;
    if (lost) {
        bool has_mode = false, through_link = false;
        std::uint16_t mode = 0;
        described = input.host_details(attributes, when, has_mode, mode, through_link);
        if (described) {
            if (has_mode && mode != dos::dos_view_permissions(attributes & dos::ATTR_READ_ONLY)) lost->modes += 1;
            if (through_link) lost->links_followed += 1;
        }
        if (version && !dos::host_time_fits_dos(version->modified_seconds)) lost->times += 1;
    } else {
        std::uint64_t length = 0;
        described = input.get_info(attributes, when, length);
    }
    if (!described) {
        attributes = 0;
        when = dos::DosDateTime{};
    }
    h.attributes = attributes;
    h.dos_time = when.time;
    h.dos_date = when.date;
}

// A link's entry: its text, stored.
void store_link_text(ByteOutput& out, FileHeader& h, const std::string& text) {
    std::uint32_t crc = CRC_INITIAL;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    require_temp_write(write_with_crc(crc, bytes, text.size(), out) == text.size());
    h.method = 0;
    h.packed_size = h.original_size = static_cast<std::uint32_t>(text.size());
    h.crc = ~crc;
}

FileHeader new_header(const RunSettings& s, const InputInfo& info) {
    FileHeader h;
    h.method = static_cast<std::uint8_t>(s.pack_method);
    h.attributes = info.attributes;
    h.dos_time = info.when.time;
    h.dos_date = info.when.date;
    std::memcpy(h.stored_name, info.stored.c_str(), info.stored.size() + 1);
    h.header_size = static_cast<std::uint8_t>(info.stored.size() + 18);
    return h;
}

// Writes the entry's data, packed or else stored, into out; false when
// the input could not be read through.
bool write_entry_data(const RunSettings& s, RunEngines& engines, dos::File& input, EntryOutput& out, FileHeader& h,
                      const std::string& path, std::uint32_t size) {
    const bool try_packing = size != 0 && s.pack_method != 0 && !is_copy_extension(path, s.copy_extensions);
    if (!try_packing || !pack_file(s, engines, input, out, h, size)) {
        // Packing did not pay (or was not to be tried): store over whatever
        // the engine wrote.
        h.method = 0;
        console_clear_line(path.size() + ADD_LINE_WIDTH);
        write_progress_line(STORE_PROGRESS, path);
        out.restart();
        if (!input.seek(0)) return false;
        store_file(input, out, h, size);
    }
    return !input.error();
}

// The DOS stamp and attributes of the directory at host_path, as a search
// of its parent finds it: in its own case when others differ from it in
// case only.
void describe_directory(const RunSettings& s, const std::string& host_path, DirectoryRecord& record) {
    dos::DirectorySearch search(false);  // the selection has reported unnamed siblings
    dos::FindResult r;
    const std::uint8_t mask = dos::ATTR_DIRECTORY | dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM;
    const std::string own_name = after_separator(s, host_path, true);
    bool found = false;
    for (bool ok = search.first(host_path.c_str(), mask, r); ok; ok = search.next(r)) {
        if (!(r.attributes & dos::ATTR_DIRECTORY) || r.name == "." || r.name == "..") continue;
        if (found && r.exact_name != own_name) continue;
        record.dos_time = r.when.time;
        record.dos_date = r.when.date;
        record.attributes = r.attributes;
        found = true;
    }
}

}  // namespace

TempEntryOutput::TempEntryOutput(dos::File& temp, const FileHeader& h) : temp_(temp), header_pos_(temp.tell()) {
    // The header as long as it will be, written again once the data is.
    require_temp_write(write_file_header(temp_, h));
    data_pos_ = temp_.tell();
}

std::size_t TempEntryOutput::write(const std::uint8_t* bytes, std::size_t n) { return temp_.write(bytes, n); }

void TempEntryOutput::restart() { require_temp_write(temp_.seek(data_pos_)); }

void TempEntryOutput::place(dos::File& temp, const FileHeader& h) {
    // Over its placeholder, as long: the temporary archive is handed the
    // same writes as when the entry is written in one piece after its
    // data was packed elsewhere, so that a failing write stops a run at
    // the same entry whoever packed it.
    std::uint8_t record[FILE_RECORD_MAX];
    const std::size_t length = encode_file_header(h, record);
    require_temp_write(length == data_pos_ - header_pos_ && temp.write_over(header_pos_, record, length));
}

void TempEntryOutput::discard(dos::File& temp) {
    // The next record overwrites what was written; bytes left after the
    // end marker are never read.
    require_temp_write(temp.seek(header_pos_));
}

std::size_t BufferedEntryOutput::write(const std::uint8_t* bytes, std::size_t n) { return buffer_.write(bytes, n); }

void BufferedEntryOutput::restart() { buffer_.clear(); }

void BufferedEntryOutput::place(dos::File& temp, const FileHeader& h) {
    require_temp_write(write_file_header(temp, h) && buffer_.copy_to(temp));
}

bool prepare_add(ArchiveRun& run, const std::string& path, const std::string& source, bool replace,
                 PendingAdd& add) {
    const RunSettings& s = *run.settings;
    const bool keep_host = s.keep_host_attributes;
    HostAttributes host;
    if (keep_host && !describe_input(s, path, source, host, add.link_text)) return false;
    add.link = keep_host && host.kind == HostKind::symlink;
    InputInfo info;
    if (add.link) {
        dos::HostStat st;
        dos::host_stat(source, st);
        info.attributes = st.attributes;
        info.when = st.when;
        if (dos::FileVersion version; dos::host_file_version(source, version)) info.version = version;
    } else if (!open_input(s, add.input, path, source, info)) {
        return false;
    }
    std::string removed;
    info.stored = stored_name_for(s, path, &removed);
    if (!name_fits(info.stored, path)) return false;
    if (keep_host) {
        // Files are told apart by their host paths; each new one gets a DOS
        // name of its own, a replacement keeps the name of the entry it replaces.
        if (!run.stored_files.emplace(host.path, ArchiveRun::StoredFile{source, {}}).second) return false;
        if (replace) run.host.dos_names.emplace(run.header.stored_name, host.path);
        info.stored = replace ? std::string(run.header.stored_name) : distinct_dos_name(run, info.stored, host.path);
        if (!name_fits(info.stored, path)) return false;
        add.host = std::move(host);
    } else if (!claim_stored_name(run, info.version ? info.version->identity : dos::FileIdentity{}, source,
                                  info.stored)) {
        return false;
    }
    report_removed(run, removed);
    add.path = path;
    add.source = source;
    add.version = info.version;
    add.header = new_header(s, info);
    add.size = info.size;
    return true;
}

void pack_pending_add(const RunSettings& s, RunEngines& engines, PendingAdd& add, EntryOutput& out) {
    const std::string& path = add.path;
    FileHeader& h = add.header;
    console_put_char('\r');
    write_progress_line(PACK_PROGRESS, path);
    if (add.link) {
        store_link_text(out, h, add.link_text);
    } else {
        // Without host attributes: its permission bits, that it was
        // reached through a link, its time beyond a DOS stamp.
        describe_open_input(add.input, h, add.host ? nullptr : &add.lost, add.version);
        add.input.wait_on_reads();  // a failure shows as a read error
    }
    add.complete = add.link || write_entry_data(s, engines, add.input, out, h, path, add.size);
    add.input.close();
    console_clear_line(path.size() + ADD_LINE_WIDTH);
    if (!add.complete) {
        // A read error would leave a silently shortened entry: it is dropped.
        write_err("ADD: Can't read " + path + "!\n");
        error_count += 1;
        return;
    }
    if (!s.terse) add.result_line = result_line(h, path, add.host.has_value());
}

bool write_pending_add(ArchiveRun& run, PendingAdd& add, EntryOutput& out) {
    dos::File& temp = *run.temp;
    // In the run's order, whether the entry is written or not.
    DosViewLosses& lost = run.dos_view_losses;
    lost.modes += add.lost.modes;
    lost.links_followed += add.lost.links_followed;
    lost.times += add.lost.times;
    if (!add.complete) {
        out.discard(temp);
        return false;
    }
    out.place(temp, add.header);
    if (add.host) write_host_block(run, written_file_record_id(add.header), *add.host);
    // Data written straight into the temporary archive goes through its
    // buffer, whose failed writes show only in its error: a failure ends
    // the run at this entry, before its line, as a failed copy of data
    // held for it does.
    require_temp_write(!temp.error());
    if (!run.settings->terse) write_result_line(add);
    note_added(run, add.path, add.source, add.version);
    if (run.settings->observer) run.settings->observer->entry_acted_on(add.header);
    run.progress.done(1, add.header.original_size);
    return true;
}

bool add_file(ArchiveRun& run, const std::string& path, const std::string& source, bool replace) {
    PendingAdd add;
    if (!prepare_add(run, path, source, replace, add)) return false;
    if (run.temp->is_stream()) {
        // A stream is never written twice: the data waits in an entry
        // buffer until the header, which goes first, is known.
        EntryBuffer data(run.settings->work_dir,
                         static_cast<std::size_t>(std::min<std::uint64_t>(add.data_bound(), ENTRY_BUFFER_MEMORY)));
        BufferedEntryOutput out(data);
        pack_pending_add(*run.settings, run.engines, add, out);
        if (!write_pending_add(run, add, out)) return false;
    } else {
        TempEntryOutput out(*run.temp, add.header);
        pack_pending_add(*run.settings, run.engines, add, out);
        if (!write_pending_add(run, add, out)) return false;
    }
    if (replace) skip_entry_data(*run.archive, run.header, run.record_options);
    run.header = add.header;
    return true;
}

void note_added(ArchiveRun& run, const std::string& name, const std::string& source,
                const std::optional<dos::FileVersion>& version) {
    if (run.settings->move_files || run.settings->archive_bit_update != ArchiveBitUpdate::leave)
        run.added_files.push_back({name, source, version});
}

bool prepare_directory_block(ArchiveRun& run, const std::string& entry, const std::string& source,
                             PendingDirectoryBlock& dir) {
    const RunSettings& s = *run.settings;
    const std::string path = drop_drive(s, entry.substr(0, entry.size() - 1));
    DirectoryRecord& record = dir.record;
    HostAttributes host;
    dos::HostStat st;
    const bool keep_host =
        s.keep_host_attributes && describe_host_file(source, host_stored_name_for(s, source), host, st);
    if (keep_host) {
        // Its stamp and attributes as the host gives them for the path.
        record.dos_time = st.when.time;
        record.dos_date = st.when.date;
        record.attributes = st.attributes;
    } else {
        describe_directory(s, drop_drive(s, source), record);
    }
    std::string removed;
    std::string stored = stored_name_for(s, path, &removed);
    if (!name_fits(stored, path)) return false;
    if (!keep_host) {
        // Two directories of one DOS name (names that differ in case only,
        // or the same last name with the paths dropped) would give back
        // one directory with the stamp of whichever comes last.
        dos::FileVersion version;
        const std::string host_path = drop_drive(s, source);
        if (!dos::host_file_version(host_path, version)) version = dos::FileVersion{};
        if (!claim_stored_name(run, version.identity, host_path, stored)) return false;
        // What the directory's entry will not give back: its permission bits.
        std::string host;
        if (dos::HostStat here; dos::host_path_of(host_path.c_str(), host) && dos::host_stat(host, here) &&
                                here.kind == dos::HostFileKind::directory &&
                                here.mode != dos::dos_view_directory_permissions())
            run.dos_view_losses.directory_modes += 1;
    }
    report_removed(run, removed);
    if (keep_host) {
        stored = distinct_dos_name(run, stored, host.path);
        if (!name_fits(stored, path)) return false;
        dir.host = std::move(host);
    }
    record.path = stored;
    return true;
}

void write_pending_directory(ArchiveRun& run, const PendingDirectoryBlock& dir) {
    const BlockData block = make_directory_block(dir.record);
    require_temp_write(write_block(*run.temp, block));
    if (dir.host) write_host_block(run, block_record_id(block), *dir.host);
    run.directories_written = true;
    run.progress.done(1, 0);
}

void write_directory_block(ArchiveRun& run, const std::string& entry, const std::string& source) {
    PendingDirectoryBlock dir;
    if (prepare_directory_block(run, entry, source, dir)) write_pending_directory(run, dir);
}
