// The command table and the handlers of file entries: replacing, updating,
// deleting and copying entries of a rewritten archive, and handing them to
// extraction, testing and listing. Relies on the record code, file
// selection, adding, extraction and listing. Untrusted: the entries of the
// archive, which the record code has read and checked; copied data is
// read with its length checked against the archive.
#include "ops/Commands.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "console/Break.h"
#include "console/Errors.h"
#include "format/CopyBuffer.h"
#include "format/ExtractPolicy.h"
#include "ops/AddFile.h"
#include "ops/Extract.h"
#include "ops/HeldEntry.h"
#include "ops/HostEntries.h"
#include "ops/Listing.h"
#include "ops/ParallelRun.h"
#include "ops/RunObserver.h"
#include "ops/Selection.h"
#include "ops/TempFiles.h"

namespace {

// Passes over the current entry's data.
void skip_entry(ArchiveRun& run) { skip_entry_data(entry_input(run), run.header, run.record_options); }

// Copies the current entry, header and data, to the temporary archive,
// after the entries handed on before it.
void copy_entry(ArchiveRun& run) {
    if (run.parallel) {
        run.parallel->keep(run);
        return;
    }
    note_kept_entry(run);
    copy_entry_record(run, run.header);
}

// u keeping host attributes: an entry no names entry selects is copied,
// unless a newer file of the run took its place on disk in another kind
// (a file where its directory was, a directory where it was a file): then
// it is dropped with its host block, so that x restores the tree as it is
// now. (a keeps it: its files may come from another tree.)
void copy_or_drop_entry(ArchiveRun& run) {
    if (run.command->drops_replaced_kinds && run.settings->keep_host_attributes && run.host.current &&
        host_entry_replaced_in_kind(run, *run.host.current)) {
        run.host.dropped_entry = read_file_record_id(run.header);
        skip_entry(run);
        return;
    }
    copy_entry(run);
}

// a: the entry is replaced by the file found on disk; when that file cannot
// be added after all, the old entry stays as it was. With workers the file
// is packed on one of them and the walk goes on.
void replace_entry(ArchiveRun& run, std::size_t k) {
    std::string& name = run.names.names[k - 1];
    const std::uint32_t old_entry = read_file_record_id(run.header);
    if (run.parallel) {
        if (!run.parallel->replace(run, name, source_of(run, k))) copy_entry(run);
    } else if (add_file(run, name, source_of(run, k), true)) {
        run.host.dropped_entry = old_entry;  // the old entry's host block goes with it
        run.entry_count += 1;
    } else {
        copy_entry(run);
    }
    name.clear();
}

// A DOS stamp counts two seconds as one: a file rewritten within them
// keeps its entry's stamp, and then only its size can tell the edit.
bool file_is_newer(const std::string& source, const FileHeader& entry) {
    std::uint8_t attributes = 0;
    dos::DosDateTime file;
    get_file_info(source.c_str(), attributes, file);
    const dos::DosDateTime stored{entry.dos_time, entry.dos_date};
    if (file.time == stored.time && file.date == stored.date) {
        dos::FileVersion now;
        return dos::file_version(source.c_str(), now) && now.size != entry.original_size;
    }
    return entry_is_newer(file, stored);
}

// u: as a, but only when the file is newer than the entry.
void update_entry(ArchiveRun& run, std::size_t k) {
    const bool newer = run.settings->keep_host_attributes ? host_file_is_newer(run, source_of(run, k))
                                                          : file_is_newer(source_of(run, k), run.header);
    if (newer) {
        replace_entry(run, k);
    } else {
        copy_entry(run);
        run.names.names[k - 1].clear();
        run.progress.done(1, 0);  // dealt with: it stays as it is
    }
}

void delete_entry(ArchiveRun& run, std::size_t) {
    run.host.dropped_entry = read_file_record_id(run.header);  // its host block goes with it
    run.entry_count += 1;
    skip_entry(run);
}

void keep_entry(ArchiveRun& run, std::size_t) { copy_entry(run); }

void extract_selected(ArchiveRun& run, std::size_t) {
    if (run.settings->observer) run.settings->observer->entry_acted_on(run.header);
    run.parallel->extract(run);
    run.entry_count += 1;
}

void test_selected(ArchiveRun& run, std::size_t) {
    if (run.settings->observer) run.settings->observer->entry_acted_on(run.header);
    run.parallel->test(run);
    run.entry_count += 1;
}

void list_selected(ArchiveRun& run, std::size_t) {
    report_foreign_host_block(run, run.header.stored_name);
    const HostAttributes* host = run.host.current ? &*run.host.current : nullptr;
    const std::uint64_t data_offset = run.archive->tell();
    // A JSON listing gives a link's target, which is the entry's data.
    if (run.settings->json_listing && host && host->kind == HostKind::symlink) {
        const std::optional<std::string> target = read_link_target(run);
        run.listing.print_entry(*run.settings, ListKind::file, run.header, host, target ? &*target : nullptr,
                                data_offset);
    } else {
        run.listing.print_entry(*run.settings, ListKind::file, run.header, host, nullptr, data_offset);
        skip_entry(run);
    }
    run.entry_count += 1;
}

void pass_over(ArchiveRun& run, std::size_t) { skip_entry(run); }

// What reads and writes stays apart: the rewriting commands copy what
// they do not select into the new archive, the reading ones pass over it.
constexpr CommandRow COMMAND_ROWS[] = {
    {.letter = 'A', .rewrites = true, .creates = true, .adds_files = true, .reads_names = true, .writes_to_stream = true,
     .comments = CommentAction::copy, .selected = replace_entry, .not_selected = copy_entry,
     .parallel = ParallelWork::always},
    {.letter = 'U', .rewrites = true, .creates = true, .adds_files = true, .reads_names = true,
     .drops_replaced_kinds = true, .comments = CommentAction::copy, .selected = update_entry,
     .not_selected = copy_or_drop_entry,
     .without_archive = 'A', .parallel = ParallelWork::always},
    {.letter = 'D', .rewrites = true, .reads_names = true, .names_required = true, .deletes_label = true,
     .repairs = true, .comments = CommentAction::copy, .selected = delete_entry, .not_selected = copy_entry},
    // c reads no switches and no names: it copies every entry.
    {.letter = 'C', .rewrites = true, .creates = true, .writes_comment = true,
     .comments = CommentAction::show, .selected = keep_entry, .not_selected = copy_entry},
    {.letter = 'X', .reads_names = true, .selects_all_by_default = true, .verifies_envelope = true,
     .restores_directories = true, .restores_host_attributes = true, .takes_destination = true, .comments = CommentAction::show,
     .selected = extract_selected, .not_selected = skip_entry, .ends_when_served = true,
     .with_names_only = 'E', .parallel = ParallelWork::unless_asking_first},
    {.letter = 'E', .reads_names = true, .selects_all_by_default = true, .verifies_envelope = true,
     .restores_host_attributes = true, .takes_destination = true, .comments = CommentAction::show,
     .selected = extract_selected, .not_selected = skip_entry, .ends_when_served = true,
     .with_stored_paths = 'X', .extracts_names_only = true,
     .parallel = ParallelWork::unless_asking_first},
    {.letter = 'P', .reads_names = true, .selects_all_by_default = true, .data_on_stdout = true,
     .comments = CommentAction::skip, .selected = extract_selected, .not_selected = skip_entry,
     .ends_when_served = true},
    {.letter = 'T', .reads_names = true, .selects_all_by_default = true, .verifies_envelope = true, .checks_directories = true,
     .comments = CommentAction::show, .selected = test_selected, .not_selected = skip_entry,
     .ends_when_served = true, .parallel = ParallelWork::always},
    {.letter = 'L', .reads_names = true, .selects_all_by_default = true, .lists = true,
     .comments = CommentAction::show, .selected = list_selected, .not_selected = skip_entry,
     .ends_when_served = true, .with_full_paths = 'V', .brief_with_stored_paths = true},
    {.letter = 'V', .reads_names = true, .selects_all_by_default = true, .lists = true, .verbose = true,
     .comments = CommentAction::show, .selected = list_selected, .not_selected = skip_entry,
     .ends_when_served = true, .with_names_only = 'L'},
    // s turns the archive as a whole into a program; its entries are never walked.
    {.letter = 'S', .reads_names = true, .selects_all_by_default = true, .makes_self_extractor = true,
     .comments = CommentAction::skip, .selected = pass_over, .not_selected = skip_entry,
     .ends_when_served = true},
};

constexpr const CommandRow* find_row(char letter) {
    for (const CommandRow& row : COMMAND_ROWS)
        if (row.letter == letter) return &row;
    return nullptr;
}

constexpr bool every_letter_has_a_row() {
    for (const char letter : std::string_view(COMMAND_LETTERS))
        if (!find_row(letter)) return false;
    return std::size(COMMAND_ROWS) == std::string_view(COMMAND_LETTERS).size();
}
static_assert(every_letter_has_a_row(), "each command letter has exactly one row");

// A command turns only into another command.
constexpr bool every_form_has_a_row() {
    for (const CommandRow& row : COMMAND_ROWS)
        for (const char form : {row.without_archive, row.with_stored_paths, row.with_full_paths, row.with_names_only})
            if (form != 0 && !find_row(form)) return false;
    return true;
}
static_assert(every_form_has_a_row(), "each command a row turns into has a row");

}  // namespace

void copy_entry_record(ArchiveRun& run, const FileHeader& h) {
    require_temp_write(write_file_header(*run.temp, h));
    CopyBuffer copy;
    std::uint8_t* buffer = copy.bytes;
    for (std::uint32_t left = h.packed_size; left > 0 && !break_pending();) {
        const std::size_t piece = std::min<std::uint32_t>(left, COPY_BUFFER_SIZE);
        require_input(run.archive->read(buffer, piece) == piece, ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
        require_temp_write(run.temp->write(buffer, piece) == piece);
        left -= static_cast<std::uint32_t>(piece);
    }
}

const CommandRow* find_command_row(char letter) { return find_row(letter); }

const CommandRow& command_row(char letter) {
    if (const CommandRow* row = find_row(letter)) return *row;
    throw std::logic_error(std::string("no command row for the letter '") + letter + "'");
}
