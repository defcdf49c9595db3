// The update driver: one complete run of one command over one archive.
// It collects the names, opens and checks the archive, walks its records
// and hands each to the command's handler, adds the new files, puts the
// rewritten archive in place, then moves files or changes their archive
// attributes. The old archive is never touched until the new one is
// complete. Relies on the record code (format/archive_format.h), the
// selection and adding modules, the handlers of extraction, listing,
// comments, self-extractors and envelopes, and ops/TempFiles.h for every
// file of its own. Untrusted: the archive, read record by record through
// the record code, which checks what it reads.
#include "ops/Driver.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "cli/RunSettings.h"
#include "cli/Switches.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "envelope/Envelope.h"
#include "format/ExtractPolicy.h"
#include "format/CopyBuffer.h"
#include "ops/AddFile.h"
#include "ops/ArchiveRun.h"
#include "ops/Comment.h"
#include "ops/Extract.h"
#include "ops/HostEntries.h"
#include "ops/Listing.h"
#include "ops/Selection.h"
#include "ops/SelfExtractor.h"
#include "ops/TempFiles.h"

namespace {

// The files added in this run, for moving and for the archive attributes:
// the name shown, and the path read (the file that is moved).
struct AddedFile {
    std::string name;
    std::string source;
};
std::vector<AddedFile> added_files;

char command() { return run_settings().command; }
bool is_command(const char* letters) {
    for (const char* c = letters; *c; ++c)
        if (*c == command()) return true;
    return false;
}
bool rewriting() { return is_command("AUDC"); }

void write_stdout_text(const std::string& text) { dos::write_stdout_cp437(text.data(), text.size()); }

bool ends_with_exe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    upper_case_name(end.data());
    return end == ".EXE";
}

// Passes over the current entry's data.
void skip_entry(ArchiveRun& run) { skip_entry_data(*run.archive, run.header, run.record_options); }

// Copies the current entry, header and data, to the temporary archive.
void copy_entry(ArchiveRun& run) {
    note_kept_entry(run);
    require_temp_write(write_file_header(*run.temp, run.header));
    CopyBuffer copy;
    std::uint8_t* buffer = copy.bytes;
    for (std::uint32_t left = run.header.packed_size; left > 0 && !break_pending();) {
        const std::size_t piece = std::min<std::uint32_t>(left, COPY_BUFFER_SIZE);
        require_input(run.archive->read(buffer, piece) == piece, ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
        require_temp_write(run.temp->write(buffer, piece) == piece);
        left -= static_cast<std::uint32_t>(piece);
    }
}

void note_added(const std::string& name, const std::string& source) {
    if (run_settings().move_files || run_settings().archive_bit_update != ArchiveBitUpdate::leave)
        added_files.push_back({name, source});
}

// a: the entry is replaced by the file found on disk; when that file cannot
// be added after all, the old entry stays as it was.
void replace_entry(ArchiveRun& run, std::size_t k) {
    std::string& name = name_table().names[k - 1];
    const std::uint32_t old_entry = read_file_record_id(run.header);
    if (add_file(run, name, source_of(k), true)) {
        run.host.dropped_entry = old_entry;  // the old entry's host block goes with it
        run.entry_count += 1;
        note_added(name, source_of(k));
    } else {
        copy_entry(run);
    }
    name.clear();
}

// u: as a, but only when the file is newer than the entry.
void update_entry(ArchiveRun& run, std::size_t k) {
    std::uint8_t attributes = 0;
    dos::DosDateTime file;
    const bool keep_host = run_settings().keep_host_attributes;
    if (!keep_host) get_file_info(source_of(k).c_str(), attributes, file);
    if (keep_host ? host_file_is_newer(run, source_of(k)) : entry_is_newer(file, {run.header.dos_time, run.header.dos_date})) {
        replace_entry(run, k);
    } else {
        copy_entry(run);
        name_table().names[k - 1].clear();
    }
}

void delete_entry(ArchiveRun& run, std::size_t) {
    run.host.dropped_entry = read_file_record_id(run.header);
    run.entry_count += 1;
    skip_entry(run);
}

void keep_entry(ArchiveRun& run, std::size_t) { copy_entry(run); }

void extract_selected(ArchiveRun& run, std::size_t) {
    extract_entry(run);
    run.entry_count += 1;
}

void test_selected(ArchiveRun& run, std::size_t) {
    test_entry(run);
    run.entry_count += 1;
}

void list_selected(ArchiveRun& run, std::size_t) {
    print_list_entry(ListKind::file, run.header, run.host.current ? &run.host.current->path : nullptr);
    run.entry_count += 1;
    skip_entry(run);
}

// What each command does with a file entry that it selects and with one it
// does not; may_end_early: the walk ends once every plain name was served.
struct EntryHandling {
    char command;
    void (*selected)(ArchiveRun&, std::size_t k);
    void (*not_selected)(ArchiveRun&);
    bool may_end_early;
};
constexpr EntryHandling ENTRY_HANDLING[] = {
    {'A', replace_entry, copy_entry, false},     {'U', update_entry, copy_entry, false},
    {'D', delete_entry, copy_entry, false},      {'C', keep_entry, copy_entry, false},
    {'X', extract_selected, skip_entry, true}, {'E', extract_selected, skip_entry, true},
    {'P', extract_selected, skip_entry, true}, {'T', test_selected, skip_entry, true},
    {'L', list_selected, skip_entry, true},  {'V', list_selected, skip_entry, true},
};

const EntryHandling& entry_handling() {
    for (const EntryHandling& h : ENTRY_HANDLING)
        if (h.command == command()) return h;
    return ENTRY_HANDLING[0];  // commands are checked by the entry point
}

// The names entry that selects the current entry, 0 for none. a and u take
// the entry that would be stored under the same name; the others match
// their patterns.
std::size_t select_entry(ArchiveRun& run) {
    const FileHeader& entry = run.header;
    const bool keep_host = run_settings().keep_host_attributes;
    run.host.current.reset();
    if (is_command("AU")) return keep_host ? host_entry_selection(run) : find_same_file(entry.stored_name);
    // x and e use an entry's host block whenever it has one; l and v show
    // its exact name when asked to.
    if (is_command("XE") || (keep_host && is_command("LV"))) look_for_host_block_of_entry(run);
    const std::size_t k = find_matching_spec(entry);
    return k > 0 && !is_skipped(entry) ? k : 0;
}

// Handles one file entry; false when the walk ends early.
bool handle_entry(ArchiveRun& run) {
    const EntryHandling& h = entry_handling();
    const std::size_t k = select_entry(run);
    if (k == 0) {
        h.not_selected(run);
        return true;
    }
    h.selected(run, k);
    return !(h.may_end_early && !wildcard_selection && run.entry_count >= name_table().name_count);
}

void handle_comment_block(ArchiveRun& run, int type) {
    if (is_command("TLVEXC")) show_comment(run, type);
    else if (is_command("AUD")) require_temp_write(copy_block(type, *run.archive, *run.temp, run.record_options));
    else skip_block(*run.archive, run.record_options);
}

// Puts a label or directory path where a listing reads names.
void copy_name(FileHeader& shown, const std::string& name) {
    const std::size_t n = std::min(name.size(), sizeof shown.stored_name - 1);
    std::memcpy(shown.stored_name, name.data(), n);
    shown.stored_name[n] = 0;
}

void handle_volume_label_block(ArchiveRun& run) {
    const bool label_switch = run_settings().volume_label;
    if (rewriting() && !label_switch) {
        require_temp_write(copy_block(BLOCK_VOLUME_LABEL, *run.archive, *run.temp, run.record_options));
        return;
    }
    if (!is_command("LV")) {
        skip_block(*run.archive, run.record_options);
        if (command() == 'D' && label_switch) run.entry_count += 1;
        return;
    }
    const VolumeLabelRecord label =
        parse_volume_label_block(read_block_data(BLOCK_VOLUME_LABEL, *run.archive, run.record_options));
    FileHeader shown;
    shown.dos_time = label.dos_time;
    shown.dos_date = label.dos_date;
    shown.attributes = label.attributes;
    shown.crc = label.serial;
    copy_name(shown, label.label);
    print_list_entry(ListKind::label, shown);
}

// The directory path in the run's separator, as names are compared.
std::string directory_path(const DirectoryRecord& dir) {
    std::string path = dir.path;
    std::replace(path.begin(), path.end(), run_settings().foreign_separator, run_settings().path_separator);
    return path;
}

void handle_directory_block(ArchiveRun& run) {
    const BlockData block = read_block_data(BLOCK_DIRECTORY, *run.archive, run.record_options);
    const DirectoryRecord dir = parse_directory_block(block);
    if (rewriting()) {
        require_temp_write(write_block(*run.temp, block));
        if (is_command("AU")) {
            const std::size_t k = find_same_file((directory_path(dir) + DIR_ENTRY_MARK).c_str());
            if (k > 0) name_table().names[k - 1].clear();
        }
    } else if (command() == 'X') {
        look_for_host_block_of_directory(run, block);
        restore_directory(run, dir);
    } else if (is_command("LV") && run_settings().include_subdirs) {
        FileHeader shown;
        shown.dos_time = dir.dos_time;
        shown.dos_date = dir.dos_date;
        shown.attributes = dir.attributes;
        copy_name(shown, directory_path(dir));
        run.host.current.reset();
        if (run_settings().keep_host_attributes) look_for_host_block_of_directory(run, block);
        print_list_entry(ListKind::directory, shown, run.host.current ? &run.host.current->path : nullptr);
    }
}

void handle_block(ArchiveRun& run, int type) {
    switch (type) {
    case BLOCK_OLD_COMMENT:
    case BLOCK_COMMENT: handle_comment_block(run, type); break;
    case BLOCK_ENVELOPE:
        if (is_command("TEX")) verify_envelope(*run.archive, run.first_record_offset);
        else skip_block(*run.archive, run.record_options);
        break;
    case BLOCK_VOLUME_LABEL: handle_volume_label_block(run); break;
    case BLOCK_DIRECTORY: handle_directory_block(run); break;
    case BLOCK_TRAILER: skip_block(*run.archive, run.record_options); break;
    default:  // blocks this program does not interpret travel unchanged
        if (rewriting() && type == BLOCK_HOST_ATTRIBUTES) pass_host_block(run);
        else if (rewriting()) require_temp_write(copy_block(type, *run.archive, *run.temp, run.record_options));
        else skip_block(*run.archive, run.record_options);
    }
}

// Every archive ends with the end marker: a reading command that meets
// the end of the file first says the archive may be cut short, and the
// run ends with an error.
bool archive_cut_short(ArchiveRun& run) {
    if (rewriting() || !run.archive->at_end()) return false;
    console_write("\r");
    console_write(run.archive_name.c_str());
    console_write(" may be truncated: its end marker is missing\n");
    error_count += 1;
    return true;
}

void walk_records(ArchiveRun& run) {
    while (!break_pending()) {
        if (archive_cut_short(run)) return;
        const int type = read_record_header(*run.archive, run.header, run.record_options);
        if (type == BLOCK_END) return;
        run.host.dropped_before = std::exchange(run.host.dropped_entry, std::nullopt);
        if (type < FILE_HEADER_MIN) handle_block(run, type);
        else if (!handle_entry(run)) return;
    }
}

// Adds one name left after the walk, read from source; directories are
// stored but not counted.
void add_new_name(ArchiveRun& run, const std::string& name, const std::string& source) {
    if (name.empty() || name == run.archive_name) return;
    if (name.back() == DIR_ENTRY_MARK) {
        write_directory_block(run, name, source);
    } else if (add_file(run, name, source, false)) {
        run.entry_count += 1;
        note_added(name, source);
    }
}

void add_remaining_names(ArchiveRun& run) {
    if (run_settings().list_file_mode) {
        if (!reopen_added_list()) fatal_error(ERR_CANT_OPEN_TEMP, added_list_path().c_str());
        std::string line;
        while (!break_pending() && read_added_list(line)) {
            // The list keeps each name as the host names it.
            const bool directory = !line.empty() && line.back() == DIR_ENTRY_MARK;
            const std::string source = directory ? line.substr(0, line.size() - 1) : line;
            std::string name = normalised_path(source);
            upper_case_name(name.data());
            add_new_name(run, directory ? name + DIR_ENTRY_MARK : name, source);
        }
        return;
    }
    std::vector<std::string>& names = name_table().names;
    for (std::size_t k = 1; k <= names.size(); ++k) {
        if (break_pending()) return;
        add_new_name(run, names[k - 1], source_of(k));
        names[k - 1].clear();
    }
}

void set_archive_bit(const std::string& name, const std::string& source, bool raise) {
    console_write(name.c_str());
    std::uint8_t attributes = 0;
    const std::uint8_t wanted = raise ? dos::ATTR_ARCHIVE : 0;
    if (dos::get_attributes(source.c_str(), attributes) &&
        dos::set_attributes(source.c_str(), static_cast<std::uint8_t>((attributes & ~dos::ATTR_ARCHIVE) | wanted))) {
        console_clear_line(name.size());
    } else {
        console_write(" attribute not modified!\n");
        error_count += 1;
    }
}

// Removes the moved files, or raises or sinks their archive attributes.
void finish_added_files() {
    const RunSettings& s = run_settings();
    if (s.move_files) console_write("Removing archived files...");
    else console_write(s.archive_bit_update == ArchiveBitUpdate::raise ? "Raising" : "Sinking");
    if (!s.move_files) console_write(" archive-flags...\n");
    for (const AddedFile& file : added_files) {
        if (break_pending()) break;
        if (!s.move_files) {
            set_archive_bit(file.name, file.source, s.archive_bit_update == ArchiveBitUpdate::raise);
        } else if (!dos::remove_file(file.source.c_str())) {
            console_new_line();
            console_write(file.name.c_str());
            console_write(" not removed!");
            error_count += 1;
        }
    }
    console_write("\nDone.\n");
}

// Steps before the archive is opened: switches, names, the list file.
void collect_names(int argc, char** argv) {
    RunSettings& s = run_settings();
    parse_switches(argc, argv);
    if (!is_command("AU")) s.list_file_mode = false;  // only a and u read names back from a list
    for (std::string& skip : name_table().skip_specs) upper_case_name(skip.data());
    if (s.list_file_mode) create_added_list();
    console_write("Scanning...");
    collect_specs(is_command("AU"), argc, argv);
    console_clear_line(11);
    NameTable& table = name_table();
    if (table.name_count == 0 && !table.specs_given && !is_command("AUD")) {
        table.names.emplace_back("*.*");
        table.name_count = 1;
        wildcard_selection = true;
    }
    if (!s.list_file_mode)
        for (std::string& name : table.names) upper_case_name(name.data());
}

// Opens the archive when it exists; false when there is none to read.
bool open_archive(ArchiveRun& run) {
    RunSettings& s = run_settings();
    dos::File& archive = archive_stream();
    // An empty file is a new archive for the commands that create one (it
    // may be the file another run holds while it creates the archive).
    if (archive.open(run.archive_name.c_str(), dos::File::Mode::read) && is_command("AUC") &&
        archive.length() == 0)
        archive.close();
    if (!archive.is_open()) {
        if (command() == 'U') s.command = 'A';
        if (!is_command("AC")) fatal_error(ERR_CANT_OPEN_ARCHIVE, run.archive_name.c_str());
        return false;
    }
    if (s.list_file_mode && s.overwrite_mode == 1) {
        archive.close();
        return false;
    }
    if (s.list_file_mode) fatal_error(ERR_ALREADY_EXISTS, run.archive_name.c_str());
    run.archive = &archive;
    return true;
}

// Positions the open archive after its header; returns the header.
ArchiveHeader check_archive(ArchiveRun& run) {
    dos::File& archive = *run.archive;
    archive.set_buffer_size(run_settings().io_buffer_size);
    const bool is_sfx = ends_with_exe(run.archive_name);
    const bool found = !is_sfx || locate_archive_in_sfx(archive);
    require_input(found, ERR_UNKNOWN_ARCHIVE_TYPE, run.archive_name.c_str());
    const ArchiveHeader header = read_archive_header(archive, run.archive_name.c_str(), rewriting());
    run.first_record_offset = archive.tell();
    return header;
}

// The comment source of c: the argument after the archive argument (which
// the entry point has emptied), passing over switch groups, which c does not
// parse, wherever they stand.
const char* comment_source(int argc, char** argv) {
    int i = 2;
    while (i < argc && argv[i][0] != '\0') ++i;
    for (++i; i < argc; ++i)
        if (!is_switch_group(argv[i], run_settings().switch_char)) return argv[i];
    return "";
}

void start_temp_archive(ArchiveRun& run, const ArchiveHeader& old_header, int argc, char** argv) {
    create_temp_archive();
    run.temp = &temp_archive_stream();
    ArchiveHeader header;
    header.host_system = run.archive ? old_header.host_system : 0;
    require_temp_write(write_archive_header(*run.temp, header));
    if (command() == 'C') {
        write_comment(run, comment_source(argc, argv));
        run.entry_count += 1;
    } else if (is_command("AU") && run_settings().volume_label) {
        capture_volume_label(run);
        run.entry_count += 1;
    }
}

void end_of_run() {
    run_cleanup();
    release_name_tables();
}

}  // namespace

std::uint32_t process_archive(int argc, char** argv, std::string& archive_name) {
    RunSettings& s = run_settings();
    ArchiveRun run;
    run.archive_name = archive_name;
    added_files.clear();
    reset_listing();
    write_stdout_text("Processing " + archive_name + ".\n");
    release_name_tables();
    // Self-extractors are never rewritten; a new archive named so could not
    // be read back, since its archive is looked for behind a program.
    if (rewriting() && ends_with_exe(archive_name)) fatal_error(ERR_ILLEGAL_ON_SFX, archive_name.c_str());
    if (rewriting()) lock_archive(archive_name, is_command("AUC"));
    if (command() != 'C') collect_names(argc, argv);
    run.record_options.path_separator = s.path_separator;
    run.record_options.foreign_separator = s.foreign_separator;
    run.record_options.archive_name = run.archive_name.c_str();

    ArchiveHeader old_header;
    if (open_archive(run)) {
        if (command() == 'S') {
            if (ends_with_exe(archive_name)) fatal_error(ERR_ILLEGAL_ON_SFX, archive_name.c_str());
            create_self_extractor(run, argv[0]);
            archive_name = run.archive_name;
            end_of_run();
            return 0;
        }
        old_header = check_archive(run);
    }
    if (rewriting()) start_temp_archive(run, old_header, argc, argv);
    if (run.archive) walk_records(run);
    if (is_command("XE")) finish_host_extraction(run);
    if (!break_pending() && is_command("AU")) add_remaining_names(run);

    if (run.entry_count > 0 && !break_pending()) {
        if (temp_archive_in_use()) install_temp_archive(run.archive_name);
        if (!added_files.empty()) finish_added_files();
    }
    if (break_pending()) fatal_error(ERR_TERMINATED);
    if (!is_command("LV")) s.brief_listing = true;
    print_list_footer(run.entry_count, run.archive_name);
    end_of_run();
    if (error_count != 0 && !s.move_files) fatal_error(ERR_ERRORS_FOUND, format_decimal(error_count));
    return run.entry_count;
}
