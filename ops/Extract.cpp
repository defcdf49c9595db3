// Extraction (x, e), printing (p) and testing (t) of the current entry, and
// restoring stored directories for x. Data moves in chunks of at most
// 32768 bytes through the unpacker's window, from the decoder or straight from
// the archive for stored entries.
//
// The entry header and data come from the archive and are untrusted: the
// output path is built by the extraction policy (never outside the
// destination), a stored entry is read no further than its own data, and
// the archive is always left right after the entry's data so that the
// walk stays in step. An output file that is not finished (break, fatal
// error) is removed: no partial file is ever left behind.
#include "ops/Extract.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/Crc32.h"
#include "format/ExtractPolicy.h"
#include "unpack/Unpack.h"

namespace {

// The output file being written, removed if the program ends (a fatal
// error) or the call unwinds before it was finished.
struct PartialOutput {
    dos::File* file = nullptr;
    const char* path = nullptr;
};
PartialOutput partial_output;

void discard_partial_output() {
    if (!partial_output.path) return;
    if (partial_output.file && partial_output.file->is_open()) partial_output.file->close();
    dos::remove_file(partial_output.path);
    partial_output = PartialOutput{};
}

class PartialOutputGuard {
public:
    PartialOutputGuard(dos::File& file, const std::string& path) {
        static const bool registered = std::atexit(discard_partial_output) == 0;
        (void)registered;
        partial_output = PartialOutput{&file, path.c_str()};
    }
    ~PartialOutputGuard() { discard_partial_output(); }
    void keep() { partial_output = PartialOutput{}; }
    PartialOutputGuard(const PartialOutputGuard&) = delete;
    PartialOutputGuard& operator=(const PartialOutputGuard&) = delete;
};

void pass_over_entry(ArchiveRun& run) { skip_entry_data(*run.archive, run.header, run.record_options); }

void report_line(const char* lead, const char* name) {
    console_write(lead);
    console_write(name);
    console_new_line();
}

// A stored entry holds its bytes as they are, so its two sizes must agree;
// otherwise reading original_size bytes would run into the next record.
bool stored_sizes_disagree(const FileHeader& h) {
    return compression_method(h) == 0 && h.packed_size != h.original_size;
}

void report_damaged_entry(ArchiveRun& run) {
    pass_over_entry(run);
    if (break_pending()) return;
    report_line("CRC-error in ", run.header.stored_name);
    error_count += 1;
}

// The checks before an entry is read: a known method and sizes that fit
// it. False when the entry has been reported and passed over.
bool entry_readable(ArchiveRun& run) {
    const FileHeader& h = run.header;
    if (!check_method(run, compression_method(h), h.packed_size)) return false;
    if (!stored_sizes_disagree(h)) return true;
    report_damaged_entry(run);
    return false;
}

// Fills the unpacker's window with the next n bytes of the entry.
void next_chunk(ArchiveRun& run, int method, std::uint32_t n) {
    Unpacker& unpacker = run.engines.unpacker();
    if (method != 0) {
        unpack_next(unpacker, n);
        return;
    }
    const std::size_t got = run.archive->read(unpacker.window(), n);
    require_input(got == n, ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
}

// Standard output gets every LF of the entry as CR LF, as a DOS text
// stream would.
void write_text_to_stdout(const std::uint8_t* bytes, std::size_t n) {
    char out[1024];
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (used + 2 > sizeof out) {
            dos::write_stdout(out, used);
            used = 0;
        }
        if (bytes[i] == '\n') out[used++] = '\r';
        out[used++] = static_cast<char>(bytes[i]);
    }
    dos::write_stdout(out, used);
}

bool may_write_target(ArchiveRun& run, const std::string& target) {
    RunSettings& settings = run_settings();
    const FileHeader& h = run.header;
    std::uint8_t attributes = 0;
    dos::DosDateTime file_when;
    bool allowed = true;
    if (settings.overwrite_mode != 1 && get_file_info(target.c_str(), attributes, file_when)) {
        if (settings.overwrite_mode == 0) {
            dos::DosDateTime entry_when;
            entry_when.time = h.dos_time;
            entry_when.date = h.dos_date;
            allowed = entry_is_newer(entry_when, file_when);
        } else {
            allowed = ask_yes_no_all("Overwrite ", h.stored_name, settings.overwrite_mode);
        }
    }
    if (allowed) return true;
    report_line("\rSkipped ", h.stored_name);
    pass_over_entry(run);
    return false;
}

void create_target(dos::File& out, std::string& target) {
    if (out.open(target.c_str(), dos::File::Mode::create)) return;
    make_parent_directories(target.data(), run_settings().path_separator);
    if (!out.open(target.c_str(), dos::File::Mode::create))
        fatal_error(ERR_CANT_CREATE_FILE, target.c_str());
}

void show_progress_line(const std::string& target, int method, std::uint32_t total) {
    console_write("   % left to ");
    console_write(method != 0 ? "unvakmure" : "restore");
    console_write(" of ");
    console_write(target.c_str());
    show_progress(total, total);
}

// Decodes or reads the whole entry into out (or standard output when out
// is null), chunk by chunk, stopping early on a break. Returns the
// complemented CRC of what was produced.
std::uint32_t copy_entry_data(ArchiveRun& run, int method, dos::File* out,
                              const std::string& target) {
    const std::uint32_t total = run.header.original_size;
    std::uint32_t remaining = total;
    std::uint32_t crc = CRC_INITIAL;
    const std::uint8_t* chunk = run.engines.unpacker().window();
    if (method != 0) run.engines.unpacker().begin(method, *run.archive, run.header.packed_size);
    while (remaining > 0 && !break_pending()) {
        const std::uint32_t n = remaining < UNPACK_CHUNK_MAX ? remaining : UNPACK_CHUNK_MAX;
        remaining -= n;
        next_chunk(run, method, n);
        if (!out) {
            crc32_update(crc, chunk, n);
            write_text_to_stdout(chunk, n);
            continue;
        }
        if (write_with_crc(crc, chunk, n, *out) != n)
            fatal_error(ERR_CANT_WRITE_FILE, target.c_str());
        show_progress(remaining, total);
    }
    return ~crc;
}

void report_crc_result(bool sound, bool quiet, const char* name) {
    if (sound) {
        if (!quiet) report_line("CRC ok for ", name);
        return;
    }
    report_line("CRC-error in ", name);
    error_count += 1;
}

// x and e: the entry into its target file.
void extract_to_file(ArchiveRun& run, int method, std::uint64_t data_end) {
    const RunSettings& settings = run_settings();
    const FileHeader& h = run.header;
    const TargetForm form = settings.command == 'E' ? TargetForm::final_component
                                                    : TargetForm::with_path;
    std::string target;
    TargetVerdict verdict =
        build_target(form, settings.dest_dir, h.stored_name, settings.path_separator, target);
    // Creating the archive being read would cut it short under the walk
    // and lose it, whatever the overwrite mode says.
    if (verdict == TargetVerdict::ok && dos::same_file(target.c_str(), run.archive_name.c_str()))
        verdict = TargetVerdict::is_the_archive;
    if (verdict != TargetVerdict::ok) {
        report_refused_target(h.stored_name, verdict);
        error_count += 1;
        pass_over_entry(run);
        return;
    }
    if (!may_write_target(run, target)) return;
    dos::File out;
    create_target(out, target);
    PartialOutputGuard guard(out, target);
    show_progress_line(target, method, h.original_size);
    const std::uint32_t crc = copy_entry_data(run, method, &out, target);
    run.archive->seek(data_end);
    if (!out.close()) fatal_error(ERR_CANT_WRITE_FILE, target.c_str());
    if (break_pending()) return;  // the guard removes the broken-off file
    guard.keep();
    set_file_info(target.c_str(), h.attributes, h.dos_time, h.dos_date);
    console_clear_line(target.size() + 27);
    report_crc_result(crc == h.crc, settings.terse, target.c_str());
}

// p: the entry's bytes on standard output.
void print_to_stdout(ArchiveRun& run, int method, std::uint64_t data_end) {
    dos::flush_stdout();
    const std::uint32_t crc = copy_entry_data(run, method, nullptr, std::string());
    dos::flush_stdout();
    run.archive->seek(data_end);
    if (break_pending()) return;
    console_clear_line(run_settings().dest_dir.size() + 27);
    report_crc_result(crc == run.header.crc, true, run.header.stored_name);
}

}  // namespace

bool check_method(ArchiveRun& run, int method, std::uint32_t packed_size) {
    if (method >= 0 && method <= 4) return true;
    static const char lead[] = "Unknown method: ";
    const char* number = format_decimal(static_cast<std::uint32_t>(method));
    dos::write_stderr(lead, sizeof lead - 1);
    dos::write_stderr(number, std::strlen(number));
    dos::write_stderr("\n", 1);
    require_input(run.archive->skip(packed_size), ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
    return false;
}

void extract_entry(ArchiveRun& run) {
    if (!entry_readable(run)) return;
    const FileHeader& h = run.header;
    const int method = compression_method(h);
    const std::uint64_t data_end = run.archive->tell() + h.packed_size;
    if (run_settings().command == 'P') print_to_stdout(run, method, data_end);
    else extract_to_file(run, method, data_end);
}

void test_entry(ArchiveRun& run) {
    if (!entry_readable(run)) return;
    const FileHeader& h = run.header;
    const int method = compression_method(h);
    const std::uint64_t data_end = run.archive->tell() + h.packed_size;
    const std::uint32_t total = h.original_size;
    std::uint32_t remaining = total;
    std::uint32_t crc = CRC_INITIAL;
    console_write("   % left to test of ");
    console_write(h.stored_name);
    show_progress(total, total);
    const std::uint8_t* chunk = run.engines.unpacker().window();
    if (method != 0) run.engines.unpacker().begin(method, *run.archive, h.packed_size);
    // The break is not looked at inside an entry: it is tested to its end.
    while (remaining > 0) {
        const std::uint32_t n = remaining < UNPACK_CHUNK_MAX ? remaining : UNPACK_CHUNK_MAX;
        remaining -= n;
        next_chunk(run, method, n);
        crc32_update(crc, chunk, n);
        show_progress(remaining, total);
    }
    run.archive->seek(data_end);
    console_clear_line(std::strlen(h.stored_name) + 22);
    const bool sound = ~crc == h.crc;
    if (!sound && break_pending()) return;
    report_crc_result(sound, run_settings().terse, h.stored_name);
}

void restore_directory(ArchiveRun& run, const DirectoryRecord& dir) {
    (void)run;
    const RunSettings& settings = run_settings();
    std::string path;
    const TargetVerdict verdict =
        build_target(TargetForm::with_path, settings.dest_dir, dir.path.c_str(), settings.path_separator, path);
    if (verdict != TargetVerdict::ok) {
        report_refused_target(dir.path.c_str(), verdict);
        error_count += 1;
        return;
    }
    if (!dos::make_directory(path.c_str())) {
        make_parent_directories(path.data(), settings.path_separator);
        if (!dos::make_directory(path.c_str())) return;  // it exists, or cannot be made
    }
    const std::uint8_t carried = dir.attributes & (dos::ATTR_HIDDEN | dos::ATTR_SYSTEM);
    if (!dos::set_attributes(path.c_str(), carried)) fatal_error(ERR_CANT_WRITE_FILE, dir.path.c_str());
}
