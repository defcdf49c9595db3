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

#include "cli/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Errors.h"
#include "format/Crc32.h"
#include "format/CopyBuffer.h"
#include "format/archive_format.h"
#include "ops/TempFiles.h"
#include "pack/Pack.h"

namespace {

constexpr std::uint64_t ENTRY_SIZE_LIMIT = 0x100000000ull;  // sizes are 32-bit fields
void write_err(const std::string& text) { dos::write_stderr(text.data(), text.size()); }

// The text after the first (or last) separator of path; path itself if it
// has none.
std::string after_separator(const std::string& path, bool last) {
    const char sep = run_settings().path_separator;
    const std::size_t at = last ? path.rfind(sep) : path.find(sep);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The full path from its first separator after the drive, that separator
// kept once; the drive in front with keep_drive.
std::string full_path_form(const std::string& path) {
    std::string full;
    if (!make_full_path(path, full)) return path;
    const char sep = run_settings().path_separator;
    std::size_t from = 2;
    while (from + 1 < full.size() && full[from + 1] == sep) ++from;
    std::string name = full.substr(from);
    return run_settings().keep_drive ? full.substr(0, 2) + name : name;
}

std::string drop_drive(std::string name) {
    if (name.size() >= 2 && name[1] == ':' && !run_settings().keep_drive) name.erase(0, 2);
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
        // Never more than the 32-bit size fields can count, should the file grow.
        const std::size_t want = std::min<std::uint64_t>(COPY_BUFFER_SIZE, 0xFFFFFFFFu - copied);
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
bool pack_file(RunEngines& engines, dos::File& input, ByteOutput& out, FileHeader& h, std::uint32_t size) {
    PackJob job;
    job.input = &input;
    job.output = &out;
    job.size = size;
    if (!pack_for_run(engines, job, pack_settings_of(run_settings()))) return false;
    h.packed_size = job.bytes_written;
    h.original_size = job.input_read;
    h.crc = ~job.crc;
    return true;
}

void write_result_line(const FileHeader& h, const std::string& display) {
    if (run_settings().terse) return;
    std::string line;
    if (compression_method(h) == 0) {
        line = "Stored ";
    } else {
        char percent[5];
        format_percent_tenths(percent, h.original_size - h.packed_size, h.original_size);
        line.assign(percent, sizeof percent);
        line += "% vakmured from ";
    }
    line += display;
    line += '\n';
    console_write(line.c_str());
}

}  // namespace

bool make_full_path(const std::string& path, std::string& full) {
    const char sep = run_settings().path_separator;
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        if (path[0] != 'C' && path[0] != 'c') return false;  // the one drive
        rest = path.substr(2);
    }
    if (rest.empty() || rest[0] != sep) {
        std::string cwd;
        if (!dos::current_directory(cwd, sep)) return false;
        rest = std::string(1, sep) + cwd + sep + rest;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(sep, start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    full = "C:";
    for (const std::string& part : parts) full += sep + part;
    if (parts.empty()) full += sep;
    return true;
}

std::string stored_name_for(const std::string& path) {
    switch (run_settings().path_mode) {
    case 1: return drop_drive(after_separator(path, false));
    case 2: return drop_drive(full_path_form(path));
    case 3: return drop_drive(after_separator(path, true));
    default: return drop_drive(path);
    }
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

// What an entry records of its input file besides the data.
struct InputInfo {
    std::string stored;  // the stored name
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    dos::DosDateTime when;
};

// Opens the file, takes its attributes, time and size from the open file
// (no second lookup of the name), and makes sure an entry can describe
// it: its size fits the 32-bit fields and its stored name fits the header.
bool open_input(dos::File& input, const std::string& path, InputInfo& info) {
    if (!input.open(path.c_str(), dos::File::Mode::read)) {
        write_err("ADD: Can't open " + path + "!\n");
        return false;
    }
    input.set_buffer_size(run_settings().io_buffer_size);
    std::uint64_t length = 0;
    if (!input.get_info(info.attributes, info.when, length)) {
        info.attributes = 0;
        info.when = dos::DosDateTime{};
    }
    if (length >= ENTRY_SIZE_LIMIT) {
        write_err("ADD: " + path + " is 4 GiB or larger; an entry cannot hold it!\n");
        error_count += 1;
        return false;
    }
    info.stored = stored_name_for(path);
    info.size = static_cast<std::uint32_t>(length);
    return name_fits(info.stored, path);
}

FileHeader new_header(const InputInfo& info) {
    FileHeader h;
    h.method = static_cast<std::uint8_t>(run_settings().pack_method);
    h.attributes = info.attributes;
    h.dos_time = info.when.time;
    h.dos_date = info.when.date;
    std::memcpy(h.stored_name, info.stored.c_str(), info.stored.size() + 1);
    h.header_size = static_cast<std::uint8_t>(info.stored.size() + 18);
    return h;
}

// Writes the entry's data, packed or else stored, at the temporary
// archive's position; false when the input could not be read through.
bool write_entry_data(RunEngines& engines, dos::File& input, dos::File& temp, FileHeader& h,
                      const std::string& path, std::uint32_t size) {
    const RunSettings& s = run_settings();
    const std::uint64_t data_pos = temp.tell();
    const bool try_packing = size != 0 && s.pack_method != 0 && !is_copy_extension(path, s.copy_extensions);
    if (!try_packing || !pack_file(engines, input, temp, h, size)) {
        // Packing did not pay (or was not to be tried): store over whatever
        // the engine wrote.
        h.method = 0;
        console_clear_line(path.size() + 24);
        write_progress_line("   % left to store of ", path);
        require_temp_write(temp.seek(data_pos));
        if (!input.seek(0)) return false;
        store_file(input, temp, h, size);
    }
    return !input.error();
}

}  // namespace

bool add_file(ArchiveRun& run, const std::string& path, bool replace) {
    dos::File input;
    InputInfo info;
    if (!open_input(input, path, info)) return false;

    write_progress_line("\r   % left to vakmure of ", path);
    const std::uint64_t old_data = replace ? run.archive->tell() : 0;
    if (replace) skip_entry_data(*run.archive, run.header, run.record_options);
    FileHeader h = new_header(info);
    dos::File& temp = *run.temp;
    const std::uint64_t header_pos = temp.tell();
    require_temp_write(write_file_header(temp, h));
    const bool complete = write_entry_data(run.engines, input, temp, h, path, info.size);
    console_clear_line(path.size() + 24);
    if (!complete) {
        // A read error would leave a silently shortened entry: drop it (the
        // next record overwrites it; bytes left after the end marker are
        // never read) and give the old entry back.
        write_err("ADD: Can't read " + path + "!\n");
        error_count += 1;
        require_temp_write(temp.seek(header_pos));
        if (replace) require_input(run.archive->seek(old_data), ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
        return false;
    }
    const std::uint64_t end_pos = temp.tell();
    require_temp_write(temp.seek(header_pos) && write_file_header(temp, h) && temp.seek(end_pos));
    write_result_line(h, path);
    run.header = h;
    return true;
}

void write_directory_block(ArchiveRun& run, const std::string& entry) {
    std::string path = drop_drive(entry.substr(0, entry.size() - 1));
    DirectoryRecord record;
    dos::DirectorySearch search;
    dos::FindResult r;
    const std::uint8_t mask = dos::ATTR_DIRECTORY | dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM;
    for (bool ok = search.first(path.c_str(), mask, r); ok; ok = search.next(r)) {
        if (!(r.attributes & dos::ATTR_DIRECTORY) || r.name.empty() || r.name[0] == '.') continue;
        record.dos_time = r.when.time;
        record.dos_date = r.when.date;
        record.attributes = r.attributes;
        break;
    }
    const std::string stored = stored_name_for(path);
    if (!name_fits(stored, path)) return;
    record.path = stored;
    require_temp_write(write_block(*run.temp, make_directory_block(record)));
}
