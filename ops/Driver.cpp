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

#include "ops/RunObserver.h"
#include "ops/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "dos/HostFiles.h"
#include "dos/PathNames.h"
#include "envelope/Envelope.h"
#include "format/ExtractPolicy.h"
#include "format/CopyBuffer.h"
#include "format/Recovery.h"
#include "unpack/EntryReader.h"
#include "ops/AddFile.h"
#include "ops/ArchiveRun.h"
#include "ops/Commands.h"
#include "ops/Comment.h"
#include "ops/Destination.h"
#include "ops/Extract.h"
#include "ops/HeldEntry.h"
#include "ops/HostEntries.h"
#include "ops/Listing.h"
#include "ops/ParallelRun.h"
#include "ops/Selection.h"
#include "ops/SelfExtractor.h"
#include "ops/TempFiles.h"

namespace {

// A line for people: on standard output, except where that carries entry
// data (p) or a JSON listing, which nothing else may enter.
void announce(const CommandRow& command, const RunSettings& s, const std::string& text) {
    if (command.data_on_stdout || s.json_listing) console_write(text.c_str());
    else dos::write_stdout_cp437(text.data(), text.size());
}

// The archive's name as announced: as typed, but its last part as the file
// system spells the file that is opened (l1.vak typed as L1.VAK, or found
// by a wildcard, which gives DOS names).
std::string name_as_found(const std::string& name) {
    std::string host, found;
    if (!dos::host_path_of(name.c_str(), host)) return name;
    std::size_t last = host.size();
    while (last > 0 && !dos::is_host_separator(host[last - 1])) --last;
    if (last == host.size() || !dos::utf8_to_cp437(host.c_str() + last, found)) return name;
    return name.substr(0, dos::base_name_start(name)) + found;
}

bool ends_with_exe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    upper_case_name(end.data());
    return end == ".EXE";
}

// The names entry that selects the current entry, 0 for none. a and u take
// the entry that would be stored under the same name; the others match
// their patterns.
std::size_t select_entry(ArchiveRun& run, const FileHeader& entry) {
    const bool keep_host = run.settings->keep_host_attributes;
    run.host.current.reset();
    if (run.command->adds_files) return keep_host ? host_entry_selection(run) : find_same_file(run, entry.stored_name);
    // x and e use an entry's host block whenever it has one; l and v show
    // its exact name when asked to; names typed exactly select by it.
    if ((run.command->restores_host_attributes && !run.settings->dos_view) || ((keep_host || run.settings->json_listing) && run.command->lists) ||
        !run.names.exact_names.empty() || !run.names.exact_skips.empty())
        look_for_host_block_of_entry(run);
    // Chosen by the program that drives the run: the first names entry
    // (the "*.*" of a run without names) stands for the choice.
    if (run.settings->entry_chooser && !run.names.names.empty())
        return run.settings->entry_chooser->chooses(run.archive->tell()) ? 1 : 0;
    const std::size_t k = find_matching_pattern(run, entry);
    return k > 0 && !is_skipped(run, entry) ? k : 0;
}

// Handles one file entry; false when the walk ends early.
bool handle_entry(ArchiveRun& run) {
    const CommandRow& h = *run.command;
    const std::size_t k = select_entry(run, run.header);
    if (k == 0) {
        h.not_selected(run);
        return true;
    }
    h.selected(run, k);
    return !(h.ends_when_served && !run.wildcard_selection() && run.entry_count >= run.names.name_count);
}

void handle_comment_block(ArchiveRun& run, int type) {
    switch (run.command->comments) {
    case CommentAction::show: show_comment(run, type); break;
    case CommentAction::copy: require_temp_write(copy_block(type, *run.archive, *run.temp, run.record_options)); break;
    case CommentAction::skip: skip_block(*run.archive, run.record_options); break;
    }
}

// Puts a label or directory path where a listing reads names.
void copy_name(FileHeader& shown, const std::string& name) {
    const std::size_t n = std::min(name.size(), sizeof shown.stored_name - 1);
    std::memcpy(shown.stored_name, name.data(), n);
    shown.stored_name[n] = 0;
}

void handle_volume_label_block(ArchiveRun& run) {
    const bool label_switch = run.settings->volume_label;
    if (run.command->rewrites && !label_switch) {
        require_temp_write(copy_block(BLOCK_VOLUME_LABEL, *run.archive, *run.temp, run.record_options));
        return;
    }
    if (!run.command->lists) {
        skip_block(*run.archive, run.record_options);
        if (run.command->deletes_label && label_switch) run.entry_count += 1;
        return;
    }
    const VolumeLabelRecord label =
        parse_volume_label_block(read_block_data(BLOCK_VOLUME_LABEL, *run.archive, run.record_options),
                                 *run.record_options.faults);
    FileHeader shown;
    shown.dos_time = label.dos_time;
    shown.dos_date = label.dos_date;
    shown.attributes = label.attributes;
    shown.crc = label.serial;
    copy_name(shown, label.label);
    run.listing.print_entry(*run.settings, ListKind::label, shown);
}

// The directory path in the run's separator, as names are compared.
std::string directory_path(const RunSettings& s, const DirectoryRecord& dir) {
    std::string path = dir.path;
    std::replace(path.begin(), path.end(), s.foreign_separator, s.path_separator);
    return path;
}

// Whether the directory of names entry k changed after the stored block
// dir (block) was written: its time now is later than the block's (to the
// nanosecond by the block's host attributes when the run keeps them and
// the archive has them, else as DOS stamps).
bool directory_is_newer(ArchiveRun& run, std::size_t k, const BlockData& block, const DirectoryRecord& dir) {
    const std::string& source = source_of(run, k);
    const dos::DosDateTime stored{dir.dos_time, dir.dos_date};
    if (!run.settings->keep_host_attributes) {
        dos::DosDateTime now;
        return dos::get_file_time(source.c_str(), now) && entry_is_newer(now, stored);
    }
    dos::HostStat st;
    if (!dos::host_stat(source, st)) return false;
    look_for_host_block_of_directory(run, block, dir.path);
    const std::optional<HostAttributes> host = std::exchange(run.host.current, std::nullopt);
    if (host && host->has_time)
        return st.seconds != host->seconds ? st.seconds > host->seconds : st.nanoseconds > host->nanoseconds;
    return entry_is_newer(st.when, stored);
}

// u: whether a newer file of the run stands where the stored directory
// was (or at one of its leading directories), by its exact path.
bool directory_replaced_in_kind(ArchiveRun& run, const BlockData& block, const DirectoryRecord& dir) {
    look_for_host_block_of_directory(run, block, dir.path);
    const std::optional<HostAttributes> host = std::exchange(run.host.current, std::nullopt);
    return host && host_entry_replaced_in_kind(run, *host);
}

// A directory the names store again whose block the archive holds: a
// block of its stamp now takes the old one's place, under the old one's
// name, when the directory changed since; else the old one is copied.
// The old block's host block goes with it either way it is replaced.
void pass_directory_block(ArchiveRun& run, const BlockData& block, const DirectoryRecord& dir) {
    const std::size_t k =
        run.command->adds_files ? find_same_file(run, (directory_path(*run.settings, dir) + DIR_ENTRY_MARK).c_str()) : 0;
    PendingDirectoryBlock fresh;
    if (k > 0 && directory_is_newer(run, k, block, dir) &&
        prepare_directory_block(run, run.names.names[k - 1], source_of(run, k), fresh)) {
        fresh.record.path = dir.path;
        write_pending_directory(run, fresh);
        run.host.dropped_entry = block_record_id(block);
    } else if (k == 0 && run.command->drops_replaced_kinds && run.settings->keep_host_attributes &&
               directory_replaced_in_kind(run, block, dir)) {
        run.host.dropped_entry = block_record_id(block);  // the tree holds a file there now
    } else {
        require_temp_write(write_block(*run.temp, block));
    }
    if (k > 0) run.names.names[k - 1].clear();
}

void handle_directory_block(ArchiveRun& run) {
    const BlockData block = read_block_data(BLOCK_DIRECTORY, *run.archive, run.record_options);
    const DirectoryRecord dir = parse_directory_block(block, *run.record_options.faults);
    if (run.command->rewrites) {
        pass_directory_block(run, block, dir);
    } else if (run.command->restores_directories) {
        run.host.current.reset();
        if (!run.settings->dos_view) look_for_host_block_of_directory(run, block, dir.path);
        run.parallel->restore(run, dir);
    } else if (run.command->checks_directories) {
        if (names_select_directory(run, dir)) run.directories_done = true;
    } else if (run.command->lists && run.settings->include_subdirs) {
        FileHeader shown;
        shown.dos_time = dir.dos_time;
        shown.dos_date = dir.dos_date;
        shown.attributes = dir.attributes;
        copy_name(shown, directory_path(*run.settings, dir));
        run.host.current.reset();
        if (run.settings->keep_host_attributes || run.settings->json_listing)
            look_for_host_block_of_directory(run, block, dir.path);
        run.listing.print_entry(*run.settings, ListKind::directory, shown, run.host.current ? &*run.host.current : nullptr);
    }
}

// Whether a reading command writes anything of a block of this type.
bool block_is_shown(const ArchiveRun& run, int type) {
    switch (type) {
    case BLOCK_OLD_COMMENT:
    case BLOCK_COMMENT:
    case BLOCK_VOLUME_LABEL: return true;
    case BLOCK_ENVELOPE: return run.command->verifies_envelope;
    default: return false;  // passed over, or a directory
    }
}

// What a stream archive's reader took in from its first record on: the
// digest an envelope is checked against, since a stream cannot be read
// again.
class StreamDigest final : public ByteOutput {
public:
    StreamDigest() { md5_init(state); }
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override {
        md5_update(state, bytes, n);
        return n;
    }
    Md5State state;
};

void verify_envelope_here(ArchiveRun& run) {
    if (run.archive->is_stream() && !run.stream_digest) {
        // Only an archive whose header says it is sealed is digested as it
        // is read: the bytes before this envelope are gone.
        skip_block(*run.archive, run.record_options);
        envelope_unverified = true;
        const std::string line = std::string("\n") + ERROR_MESSAGES[ERR_CANT_VERIFY] + " (" + run.archive_name +
                                 ": its header does not say it is sealed, and a stream is read once)!\n";
        dos::write_stderr(line.data(), line.size());
        return;
    }
    if (!run.stream_digest) {
        verify_envelope(*run.archive, run.first_record_offset);
        return;
    }
    // Everything before the record's type byte, which was just read.
    run.archive->tap_up_to(run.archive->tell() - 1);
    const Md5State covered = static_cast<StreamDigest&>(*run.stream_digest).state;
    verify_envelope(*run.archive, run.first_record_offset, &covered);
}

void handle_block(ArchiveRun& run, int type) {
    // Every block is dealt with in order, after the entries before it: a
    // rewriting command copies it after them, a reading one shows what it
    // says after their lines (a directory waits only for the entries it
    // depends on, see ParallelRun::restore).
    if (run.parallel && (run.command->rewrites || block_is_shown(run, type))) run.parallel->drain();
    switch (type) {
    case BLOCK_OLD_COMMENT:
    case BLOCK_COMMENT: handle_comment_block(run, type); break;
    case BLOCK_ENVELOPE: {
        const std::uint64_t record_offset = run.archive->tell() - 1;
        if (run.command->verifies_envelope) verify_envelope_here(run);
        else skip_block(*run.archive, run.record_options);
        if (run.command->lists) {
            run.listing.json().note_envelope();
            if (run.settings->listing_observer)
                run.settings->listing_observer->envelope(record_offset, run.first_record_offset);
        }
        break;
    }
    case BLOCK_VOLUME_LABEL: handle_volume_label_block(run); break;
    case BLOCK_DIRECTORY: handle_directory_block(run); break;
    case BLOCK_TRAILER: skip_block(*run.archive, run.record_options); break;
    default:  // blocks this program does not interpret travel unchanged
        if (run.command->rewrites && type == BLOCK_HOST_ATTRIBUTES) pass_host_block(run);
        else if (run.command->rewrites) require_temp_write(copy_block(type, *run.archive, *run.temp, run.record_options));
        else skip_block(*run.archive, run.record_options);
    }
}

// Every archive ends with the end marker: a reading command that meets
// the end of the file first says the archive may be cut short, and the
// run ends with an error.
bool archive_cut_short(ArchiveRun& run) {
    if (run.command->rewrites || !run.archive->at_end()) return false;
    if (run.parallel) run.parallel->drain();
    console_write("\r");
    console_write(run.archive_name.c_str());
    console_write(" may be truncated: its end marker is missing\n");
    error_count += 1;
    if (run.settings->listing_observer) run.settings->listing_observer->cut_short();
    return true;
}

// With -r a reading command goes on past damage (see format/Recovery.h).
// d -r with no names writes the archive again with every sound record of
// it, byte for byte, and nothing else.
bool repairing(const ArchiveRun& run) {
    return run.settings->recover && run.command->repairs && run.names.name_count == 0;
}

bool recovering(const ArchiveRun& run) {
    return run.settings->recover && (!run.command->rewrites || repairing(run));
}

// The open archive's bytes as the record search sees them.
class ArchiveFileBytes final : public RecordBytes {
public:
    explicit ArchiveFileBytes(dos::File& file) : file_(file), size_(file.length()) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t n) override {
        if (!file_.seek(pos)) return 0;
        std::size_t got = 0;
        while (got < n) {
            const std::size_t piece = file_.read(buf + got, n - got);
            if (piece == 0) break;
            got += piece;
        }
        return got;
    }

private:
    dos::File& file_;
    std::uint64_t size_;
};

// An entry's data that reads as it says (its CRC holds): decoded here to
// nowhere, for a record the search found whose follower is damaged.
class DiscardingSink final : public EntrySink {
public:
    bool take(const std::uint8_t*, std::size_t, std::uint32_t) override { return true; }
};

bool entry_reads_sound(ArchiveRun& run, const RecordSpan& file) {
    FileHeader h;
    if (!run.archive->seek(file.start) || read_record_header(*run.archive, h, run.record_options) < FILE_HEADER_MIN)
        return false;
    DiscardingSink sink;
    return read_entry_data(run.engines.unpacker(), *run.archive, entry_data_of(h), sink, nullptr) ==
           EntryOutcome::sound;
}

// An entry a repair leaves out: said as a CRC error and counted; its host
// block goes with it.
void drop_damaged_entry(ArchiveRun& run) {
    console_write("\rCRC-error in ");
    console_write(run.header.stored_name);
    console_write(", left out\n");
    run.damaged_entries->fetch_add(1);
    error_count += 1;
    run.host.dropped_entry = read_file_record_id(run.header);
}

// What a recovering walk passed over.
struct PassedOver {
    std::uint64_t bytes = 0;
    std::uint32_t places = 0;
};

// Says which bytes were passed over (from, up to but not including to)
// and counts them as an error.
void report_passed_over(ArchiveRun& run, PassedOver& passed, std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    if (run.parallel) run.parallel->drain();
    passed.bytes += to - from;
    passed.places += 1;
    error_count += 1;
    const std::string line = "\r" + run.archive_name + ": bytes " + std::to_string(from) + " to " +
                             std::to_string(to - 1) + " passed over, no record there can be trusted\n";
    console_write(line.c_str());
}

// The walk of -r. Records are read one after another while each holds
// what the reader checks and ends within the file; at one that does not
// (or where the archive's magic was missing, the walk then starting at
// offset 0), the search finds the next record that stands and the bytes
// between are reported. An end marker ends the walk at the file's end or
// after the trailer; elsewhere (a zeroed sector) the search goes on past
// it. An entry is read from its header to the end of its packed data
// whatever its stream gives, so a damaged stream costs that entry alone.
PassedOver walk_records_recovering(ArchiveRun& run) {
    ArchiveFileBytes bytes(*run.archive);
    const EntryCheck check = [&run](const RecordSpan& file) { return entry_reads_sound(run, file); };
    PassedOver passed;
    std::uint64_t pos = run.archive->tell();
    // The first record follows an archive header of 8 bytes: a walk that
    // starts at 0 has found none.
    bool searching = pos == 0;
    bool after_trailer = false;
    std::optional<RecordSpan> last_file;  // the record read last, when a file's
    while (!break_pending()) {
        std::optional<RecordSpan> record;
        if (!searching) record = sound_record_at(bytes, pos);
        if (record && record->kind == RecordKind::end) {
            if (record->end() >= bytes.size()) return passed;
            const std::optional<RecordSpan> more = find_next_record(bytes, record->end(), check, last_file);
            if (!more || more->kind == RecordKind::end) {
                if (!after_trailer) report_passed_over(run, passed, pos, bytes.size());
                return passed;
            }
            // After a trailer the end marker is sound and only the bytes
            // after it were passed over (another archive appended);
            // elsewhere it is part of the damage.
            report_passed_over(run, passed, after_trailer ? record->end() : pos, more->start);
            record = more;
        } else if (!record) {
            if (pos >= bytes.size() && !searching) {
                archive_cut_short(run);
                return passed;
            }
            const std::optional<RecordSpan> next = find_next_record(bytes, pos, check, last_file);
            // The entry before may have been shorter than it said: then
            // the next record begins before pos, and nothing was passed.
            if (next && next->start < pos) pos = next->start;
            report_passed_over(run, passed, pos, next ? next->start : bytes.size());
            if (!next) return passed;
            record = next;
        }
        searching = false;
        pos = record->end();
        after_trailer = false;
        last_file = record->kind == RecordKind::file ? record : std::nullopt;
        if (record->kind == RecordKind::end) return passed;
        if (record->kind == RecordKind::archive_header) continue;
        // A repair keeps an entry only when its data reads sound.
        const bool drop = repairing(run) && record->kind == RecordKind::file && !entry_reads_sound(run, *record);
        if (!run.archive->seek(record->start)) fatal_error(ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
        const int type = read_record_header(*run.archive, run.header, run.record_options);
        if (type == BLOCK_END) return passed;
        if (drop) {
            drop_damaged_entry(run);
            if (!run.archive->seek(pos)) fatal_error(ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
            continue;
        }
        if (repairing(run) && record->kind == RecordKind::file) run.entry_count += 1;
        after_trailer = type == BLOCK_TRAILER;
        run.host.dropped_before = std::exchange(run.host.dropped_entry, std::nullopt);
        if (type < FILE_HEADER_MIN) handle_block(run, type);
        else if (!handle_entry(run)) return passed;
        if (run.archive->tell() != pos && !run.archive->seek(pos))
            fatal_error(ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
    }
    return passed;
}

// The archive's name with the extension .BAK in place of its own.
std::string backup_name(const std::string& archive_name) {
    const std::size_t base = dos::base_name_start(archive_name);
    const std::size_t dot = archive_name.find_last_of('.');
    const std::size_t end = dot != std::string::npos && dot >= base ? dot : archive_name.size();
    return archive_name.substr(0, end) + ".BAK";
}

// Before a repaired archive takes the damaged one's place, a copy of the
// damaged one is kept as NAME.BAK (one there before is replaced).
void keep_backup(ArchiveRun& run) {
    const std::string name = backup_name(run.archive_name);
    dos::File backup;
    if (!backup.open(name.c_str(), dos::File::Mode::create)) fatal_error(ERR_CANT_CREATE_FILE, name.c_str());
    CopyBuffer buffer;
    bool written = run.archive->seek(0);
    while (written) {
        const std::size_t n = run.archive->read(buffer.bytes, COPY_BUFFER_SIZE);
        if (n == 0) break;
        written = backup.write(buffer.bytes, n) == n;
    }
    written = written && backup.sync() && !backup.error();
    backup.close();
    if (!written) fatal_error(ERR_CANT_CREATE_FILE, name.c_str());
}

// The last line of -r: what came back and what did not.
void report_recovery(ArchiveRun& run, const PassedOver& passed) {
    const std::uint32_t damaged = run.damaged_entries->load();
    // A repair counts the entries it kept; a reading command every one
    // it read, damaged or not.
    const std::uint32_t sound = repairing(run)              ? run.entry_count
                                : run.entry_count > damaged ? run.entry_count - damaged
                                                            : 0;
    const std::string line = "Recovery: " + format_decimal(sound) + " entries sound, " + format_decimal(damaged) +
                             " damaged, " + std::to_string(passed.bytes) + " bytes passed over in " +
                             format_decimal(passed.places) + " places\n";
    console_write(line.c_str());
}

void walk_records(ArchiveRun& run) {
    while (!break_pending()) {
        run.held.reset();  // what was held of the entry before
        if (archive_cut_short(run)) return;
        run.record_offset = run.archive->tell();
        const int type = read_record_header(*run.archive, run.header, run.record_options);
        if (type == BLOCK_END) return;
        run.host.dropped_before = std::exchange(run.host.dropped_entry, std::nullopt);
        const bool entry = type >= FILE_HEADER_MIN;
        if (!entry) handle_block(run, type);
        else if (!handle_entry(run)) return;
        if (!run.command->rewrites) run.progress.reached(entry ? 1 : 0, run.archive->tell());
    }
}

// Adds one name left after the walk, read from source, through the
// run's workers when it has them; directories are stored but not counted.
void add_new_name(ArchiveRun& run, const std::string& name, const std::string& source) {
    if (name.empty() || (name == run.archive_name && !run.temp->is_stream())) return;
    if (name.back() == DIR_ENTRY_MARK) {
        if (run.parallel) run.parallel->add_directory(run, name, source);
        else write_directory_block(run, name, source);
    } else if (run.parallel) {
        run.parallel->add(run, name, source);
    } else if (add_file(run, name, source, false)) {
        run.entry_count += 1;
    }
}

// Only a and u read names back from a list.
bool list_file_mode(const ArchiveRun& run) { return run.settings->list_file_mode && run.command->adds_files; }

void add_remaining_names(ArchiveRun& run) {
    if (list_file_mode(run)) {
        if (!reopen_added_list()) fatal_error(ERR_CANT_OPEN_TEMP, added_list_path().c_str());
        std::string name, source;
        while (!break_pending() && read_added_list(name, source)) add_new_name(run, name, source);
        return;
    }
    std::vector<std::string>& names = run.names.names;
    for (std::size_t k = 1; k <= names.size(); ++k) {
        if (break_pending()) return;
        add_new_name(run, names[k - 1], source_of(run, k));
        names[k - 1].clear();
    }
}

// Raises or sinks the archive attribute of an added file; exact: source
// is its exact host path (host attributes kept), else a DOS name. A
// symbolic link stored as a link has no attributes of its own, and none
// are changed through it: it is passed over.
void set_archive_bit(const std::string& name, const std::string& source, bool raise, bool exact) {
    dos::HostStat st;
    if (exact && dos::host_stat(source, st) && st.kind == dos::HostFileKind::symlink) return;
    console_write(name.c_str());
    std::uint8_t attributes = 0;
    const std::uint8_t wanted = raise ? dos::ATTR_ARCHIVE : 0;
    const auto get = [&] { return exact ? dos::get_host_attributes(source, attributes)
                                        : dos::get_attributes(source.c_str(), attributes); };
    const auto set = [&](std::uint8_t a) { return exact ? dos::set_host_attributes(source, a)
                                                        : dos::set_attributes(source.c_str(), a); };
    if (get() && set(static_cast<std::uint8_t>((attributes & ~dos::ATTR_ARCHIVE) | wanted))) {
        console_clear_line(name.size());
    } else {
        console_write(" attribute not modified!\n");
        error_count += 1;
    }
}

// Whether a moved file has changed since it was opened to be stored: it
// is another file now, or it was written to, or its version was never
// known. A file that is gone is no change: removing it fails and says so.
bool changed_since_stored(const ArchiveRun::AddedFile& file, bool exact) {
    dos::FileVersion now;
    const bool found = exact ? dos::host_file_version(file.source, now) : dos::file_version(file.source.c_str(), now);
    return found && (!file.version || now != *file.version);
}

// Removes the moved files, or raises or sinks their archive attributes. A
// file is removed only while it is still what was stored: a log written
// to after it was read keeps what was added since.
void finish_added_files(const ArchiveRun& run) {
    const RunSettings& s = *run.settings;
    if (s.move_files) console_write("Removing archived files...");
    else console_write(s.archive_bit_update == ArchiveBitUpdate::raise ? "Raising" : "Sinking");
    if (!s.move_files) console_write(" archive-flags...\n");
    for (const ArchiveRun::AddedFile& file : run.added_files) {
        if (break_pending()) break;
        if (!s.move_files) {
            set_archive_bit(file.name, file.source, s.archive_bit_update == ArchiveBitUpdate::raise,
                            s.keep_host_attributes);
        } else if (changed_since_stored(file, s.keep_host_attributes)) {
            console_new_line();
            console_write((file.name + " changed while it was stored; not removed").c_str());
            error_count += 1;
        } else if (!(s.keep_host_attributes ? dos::remove_host_file(file.source)  // an exact host path
                                             : dos::remove_file(file.source.c_str()))) {
            console_new_line();
            console_write(file.name.c_str());
            console_write(" not removed!");
            error_count += 1;
        }
    }
    console_write("\nDone.\n");
}

// Steps before the archive is opened: switches, names, the list file.
void collect_names(ArchiveRun& run, int argc, char** argv, const std::vector<std::string>* host_arguments) {
    for (std::string& skip : run.names.skip_patterns) upper_case_name(skip.data());
    if (list_file_mode(run)) create_added_list(*run.settings);
    console_write("Scanning...");
    collect_patterns(run, run.command->adds_files, argc, argv, host_arguments);
    console_clear_line(11);
    NameTable& table = run.names;
    if (table.name_count == 0 && !table.patterns_given && run.command->selects_all_by_default) {
        table.names.emplace_back("*.*");
        table.name_count = 1;
        run.note_wildcard();
    }
    if (!list_file_mode(run))
        for (std::string& name : table.names) upper_case_name(name.data());
}

// Opens the archive when it exists; false when there is none to read.
bool open_archive(ArchiveRun& run) {
    const RunSettings& s = *run.settings;
    dos::File& archive = archive_stream();
    if (is_stream_archive(run.archive_name)) {
        // A stream written to is a new archive; one read is opened once.
        if (run.command->creates) return false;
        open_stream_archive(run.archive_name);
        run.archive = &archive;
        return true;
    }
    // An empty file is a new archive for the commands that create one (it
    // may be the file another run holds while it creates the archive).
    if (archive.open(run.archive_name.c_str(), dos::File::Mode::read) && run.command->creates &&
        archive.length() == 0)
        archive.close();
    if (!archive.is_open()) {
        if (run.command->without_archive) run.command = &command_row(run.command->without_archive);
        if (!run.command->creates)
            fatal_error(ERR_CANT_OPEN_ARCHIVE, named_with_reason(run.archive_name, archive.open_failure()).c_str());
        return false;
    }
    if (list_file_mode(run) && run.state->overwrite_mode(s) == 1) {
        archive.close();
        return false;
    }
    if (list_file_mode(run)) fatal_error(ERR_ALREADY_EXISTS, run.archive_name.c_str());
    run.archive = &archive;
    // Taken only when it leads to the same host file as the name given.
    std::string given_host, found_host;
    const std::string found = name_as_found(run.archive_name);
    if (found != run.archive_name && dos::host_path_of(run.archive_name.c_str(), given_host) &&
        dos::host_path_of(found.c_str(), found_host) && found_host == given_host)
        run.open_name = found;
    return true;
}

// Whether the archive's magic stands at the read position (found: the
// position was found at all); the position is kept.
bool archive_magic_stands(dos::File& archive, bool found) {
    if (!found) return false;
    const std::uint64_t at = archive.tell();
    std::uint8_t magic[ARCHIVE_MAGIC_SIZE];
    const bool stands = archive.read(magic, sizeof magic) == sizeof magic && is_archive_magic(magic);
    return archive.seek(at) && stands;
}

// Positions the open archive after its header; returns the header.
// A stream has no name to tell a self-extractor by: one that begins with
// a program's header rather than an archive's is searched like one.
bool stream_holds_program(dos::File& archive) {
    const std::size_t n = archive.peek(4);
    const std::uint8_t* bytes = archive.peeked();
    return (n >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') ||
           (n >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F');
}

ArchiveHeader check_archive(ArchiveRun& run) {
    dos::File& archive = *run.archive;
    archive.set_buffer_size(run.settings->io_buffer_size);
    const bool is_sfx = ends_with_exe(run.archive_name) || (archive.is_stream() && stream_holds_program(archive));
    // The search reads the stub's first bytes and goes back to the
    // archive's start among them: a stream holds them all first.
    if (is_sfx && archive.is_stream()) archive.peek(SFX_SEARCH_LIMIT);
    const bool found = !is_sfx || locate_archive_in_sfx(archive);
    if (recovering(run) && !archive_magic_stands(archive, found)) {
        // A cut start or a damaged stub: the records are searched for from
        // the first byte on.
        require_input(archive.seek(0), ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
        run.first_record_offset = 0;
        return ArchiveHeader{};
    }
    require_input(found, ERR_UNKNOWN_ARCHIVE_TYPE, run.archive_name.c_str());
    const ArchiveHeader header = read_archive_header(archive, run.archive_name.c_str(), run.command->rewrites,
                                                     *run.record_options.faults);
    run.first_record_offset = archive.tell();
    // MD5 over everything read costs a fifth of a test's time: only an
    // archive whose header says it is sealed pays it.
    if (archive.is_stream() && run.command->verifies_envelope && (header.archive_flags & FLAG_SECURED)) {
        run.stream_digest = std::make_shared<StreamDigest>();
        archive.tap_from_here(run.stream_digest.get());
    }
    return header;
}

void start_temp_archive(ArchiveRun& run, const ArchiveHeader& old_header, const char* comment_source) {
    if (is_stream_archive(run.archive_name)) open_output_stream(*run.settings, run.archive_name);
    else create_temp_archive(*run.settings);
    run.temp = &temp_archive_stream();
    ArchiveHeader header;
    header.host_system = run.archive ? old_header.host_system : 0;
    require_temp_write(write_archive_header(*run.temp, header));
    if (run.command->writes_comment) {
        write_comment(run, comment_source);
        run.entry_count += 1;
    } else if (run.command->adds_files && run.settings->volume_label) {
        capture_volume_label(run);
        run.entry_count += 1;
    }
}

void end_of_run() { run_cleanup(); }

// A stream is read or written once, in order: what needs an old archive
// to rewrite, a second pass or a name of its own cannot work on one, and
// says so before anything is done.
void refuse_stream(const ArchiveRun& run, const char* why) {
    fatal_error(ERR_CANT_OPEN_ARCHIVE, (run.archive_name + ": " + why).c_str());
}

void check_stream_command(const ArchiveRun& run) {
    const CommandRow& c = *run.command;
    if ((c.rewrites && !c.writes_to_stream) || c.makes_self_extractor)
        refuse_stream(run, "a stream is read or written once; this command needs an archive file");
    if (run.settings->move_files) refuse_stream(run, "a stream is no archive to move files into; name a file");
}

void check_stream_switches(const ArchiveRun& run, int argc, char** argv) {
    if (run.settings->recover) refuse_stream(run, "recovery searches the archive again and again; save the stream to a file first");
    // Standard input holds the archive of a reading command: it cannot
    // hold the list of names too.
    if (run.command->creates || dos::standard_stream_named(run.archive_name) == dos::StandardStream::none) return;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "@-") == 0) refuse_stream(run, "standard input holds the archive, not a list of names");
}

// An archive that holds host blocks keeps host attributes for every run
// on it, so that adding without -k cannot put a DOS-only entry in place of
// an exact one, and x gives back what a -k run stored; -k0 alone asks for
// the DOS view. Decided before the names are collected, since -k changes
// how they are found.
void keep_host_attributes_of_archive(ArchiveRun& run) {
    const RunSettings& s = *run.settings;
    if (s.keep_host_attributes || s.dos_view || !(run.command->adds_files || run.command->lists)) return;
    // A stream cannot be read twice: written, it is a new archive; listed,
    // each entry's block is looked for after it, as for an archive that
    // holds them, which shows an entry without one as it is.
    if (is_stream_archive(run.archive_name)) {
        if (run.command->adds_files) return;
    } else if (!archive_holds_host_blocks(run.archive_name, run.record_options)) {
        return;
    }
    run.archive_settings = s;
    run.archive_settings->keep_host_attributes = true;
    run.settings = &*run.archive_settings;
}

}  // namespace

std::uint32_t process_archive(const ArchiveJob& job) {
    int argc = job.argc;
    char** argv = job.argv;
    std::string& archive_name = *job.archive_name;
    // The archive's name is asked about again and again (its kind, the
    // lock, the create, the temporary archive beside it): while it is
    // absent or stored in another case, one listing of its directory
    // answers every time.
    const dos::NameListingScope listed_names;
    dos::NameListingScope::watch(archive_name);
    ArchiveRun run;
    run.archive_name = archive_name;
    run.open_name = archive_name;
    run.settings = job.settings;
    run.command = &command_row(job.settings->command);
    if (job.state) run.state = job.state;
    const bool stream = is_stream_archive(archive_name);
    announce(*run.command, *run.settings, "Processing " + (stream ? archive_name : name_as_found(archive_name)) + ".\n");
    if (stream) check_stream_command(run);
    // Self-extractors are never rewritten; a new archive named so could not
    // be read back, since its archive is looked for behind a program.
    if (run.command->rewrites && ends_with_exe(archive_name)) fatal_error(ERR_ILLEGAL_ON_SFX, archive_name.c_str());
    if (run.command->rewrites && !stream) lock_archive(*run.settings, archive_name, run.command->creates);
    if (run.command->reads_names) {
        run.settings = &job.read_switches(argc, argv);
        run.command = &command_row(run.settings->command);
        if (stream) {
            check_stream_command(run);
            check_stream_switches(run, argc, argv);
        }
        keep_host_attributes_of_archive(run);
        for (const std::string& skip : run.settings->skip_pattern_switches) add_skip_pattern(run, skip.c_str());
        collect_names(run, argc, argv, job.host_arguments);
        if (run.command->adds_files) run.progress.start(run.names.name_count, 0);
    }
    const RunSettings& s = *run.settings;
    run.record_options.path_separator = s.path_separator;
    run.record_options.foreign_separator = s.foreign_separator;
    run.record_options.archive_name = run.archive_name.c_str();

    ArchiveHeader old_header;
    if (open_archive(run)) {
        if (run.command->makes_self_extractor) {
            if (ends_with_exe(archive_name)) fatal_error(ERR_ILLEGAL_ON_SFX, archive_name.c_str());
            create_self_extractor(run, argv[0]);
            archive_name = run.archive_name;
            end_of_run();
            // The self-extractor written is what the run did: a success.
            return 1;
        }
        old_header = check_archive(run);
        if (run.command->takes_destination) take_directory_destination(run, argc, argv);
        if (!run.command->rewrites && !run.command->lists && !run.command->data_on_stdout)
            run.progress.start(0, run.archive->length());
    }
    if (run.command->rewrites) start_temp_archive(run, old_header, job.comment_source);
    // A reading command runs every entry through the pipeline, with no
    // workers when it has one thread; a and u only when they have several.
    const unsigned workers = workers_wanted(s) > 1 && runs_in_parallel(run) ? workers_wanted(s) : 0;
    if (workers > 0 || !run.command->rewrites) run.parallel = std::make_shared<ParallelRun>(run, workers);
    PassedOver passed;
    if (run.archive && recovering(run)) passed = walk_records_recovering(run);
    else if (run.archive) walk_records(run);
    if (run.parallel) run.parallel->drain();
    if (run.archive && recovering(run)) report_recovery(run, passed);
    if (run.command->restores_host_attributes) finish_host_extraction(run);
    if (!break_pending() && run.command->adds_files) add_remaining_names(run);
    if (run.parallel) run.parallel->drain();
    run.parallel.reset();

    if ((run.entry_count > 0 || run.directories_written) && !break_pending()) {
        if (run.archive && repairing(run)) keep_backup(run);
        if (temp_archive_in_use()) install_temp_archive(run.archive_name);
        if (!run.added_files.empty()) finish_added_files(run);
    } else if (!break_pending()) {
        end_unused_output_stream();
    }
    run.progress.end();
    if (break_pending()) fatal_error(ERR_TERMINATED);
    // Only a listing ends with its table's totals; every other command
    // gives the brief count.
    run.listing.print_footer(*run.settings, run.entry_count, run.archive_name, run.command->lists,
                             run.command->data_on_stdout);
    report_left_out_count(run);
    end_of_run();
    if (job.entries_acted_on) *job.entries_acted_on = run.entry_count;
    if (error_count != 0 && !s.move_files) fatal_error(ERR_ERRORS_FOUND, format_decimal(error_count).c_str());
    // Directories stored, given their new stamps, extracted or tested are
    // what the run did: a success.
    return run.entry_count == 0 && (run.directories_written || run.directories_done) ? 1 : run.entry_count;
}
