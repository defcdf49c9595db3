// Host attributes in the archive commands (see HostEntries.h). A block is
// taken for an entry only when it stands directly after that entry and
// names it by the CRC-32 of its record: a block left behind by a program
// that replaced or removed its entry then names nothing and is ignored.
// The identity covers the entry, not the block, so a block is also taken
// only when its exact path gives the entry's stored name as adding makes
// it: a hand-made block cannot send an entry to a path of its choosing.
// Blocks read here are untrusted and go through the codec's checks.
#include "ops/HostEntries.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include "ops/RunSettings.h"
#include "console/Break.h"
#include "console/Errors.h"
#include "format/ExtractPolicy.h"
#include "ops/Commands.h"
#include "ops/Extract.h"
#include "ops/HeldEntry.h"
#include "ops/ParallelRun.h"
#include "ops/Selection.h"
#include "ops/TempFiles.h"

namespace {

// The bytes read at once where a host block may stand: its head and the
// data of a block with a path of a few hundred bytes.
constexpr std::size_t HOST_BLOCK_FIRST_READ = 512;
static_assert(HOST_BLOCK_FIRST_READ > 3);

// The record at at, when it is a valid host block that names the record
// id; the archive's position stays where it is.
bool read_host_block_at(dos::File& archive, std::uint64_t at, std::uint32_t id, HostAttributes& out) {
    // One read takes the head and, most often, the whole block.
    std::uint8_t first[HOST_BLOCK_FIRST_READ];
    const std::size_t got = archive.read_at(at, first, sizeof first);
    if (got < 3 || first[0] != BLOCK_HOST_ATTRIBUTES) return false;
    BlockData block;
    block.type = first[0];
    block.data.resize(ByteReader(first + 1).u16());
    const std::size_t there = std::min(got - 3, block.data.size());
    std::copy(first + 3, first + 3 + there, block.data.begin());
    const std::size_t rest = block.data.size() - there;
    if (rest != 0 && archive.read_at(at + 3 + there, block.data.data() + there, rest) != rest) return false;
    HostAttributes host;
    if (!parse_host_block(block, host) || host.entry_id != id) return false;
    out = std::move(host);
    return true;
}

// Where a name gets the "~N" that tells it from a name taken before it:
// before the extension of its last component, else at its end.
std::size_t collision_mark_at(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot <= base ? name.size() : dot;
}

std::string collision_form(const std::string& name, unsigned n) {
    const std::size_t at = collision_mark_at(name);
    return name.substr(0, at) + "~" + std::to_string(n) + name.substr(at);
}

// The DOS name that adding gives an exact host path as a block stores it
// (path mode applied, '/' between components, a leading one when it is
// absolute): each component in its DOS form, '/' between them.
std::string dos_form_of_host_path(const std::string& host_path) {
    std::string form = !host_path.empty() && host_path[0] == '/' ? "/" : "";
    for (std::size_t i = 0; i < host_path.size();) {
        std::size_t end = host_path.find('/', i);
        if (end == std::string::npos) end = host_path.size();
        if (end > i) {
            if (!form.empty() && form.back() != '/') form += '/';
            form += dos::dos_name_with_substitutes(host_path.substr(i, end - i).c_str());
        }
        i = end + 1;
    }
    return form;
}

// The components of a host path ('/' between them), and whether it is
// absolute.
std::vector<std::string> path_components(const std::string& path, bool& absolute) {
    absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < path.size();) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        if (end > i) parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

}  // namespace

std::string older_exact_path_key(const std::string& host_path) {
    bool absolute = false;
    const std::vector<std::string> parts = path_components(host_path, absolute);
    std::string key = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) key += '/';
        key += i + 1 < parts.size() ? dos::dos_name_with_substitutes(parts[i].c_str()) : parts[i];
    }
    return key;
}

bool is_older_exact_path(const std::string& older, const std::string& host_path) {
    bool older_absolute = false, absolute = false;
    const std::vector<std::string> was = path_components(older, older_absolute);
    const std::vector<std::string> is = path_components(host_path, absolute);
    if (older_absolute != absolute || was.size() != is.size() || is.empty()) return false;
    // The first k components in their DOS forms, the others (at least the
    // last) exactly.
    for (std::size_t k = 1; k < is.size(); ++k) {
        bool fits = true;
        for (std::size_t i = 0; fits && i < is.size(); ++i)
            fits = i < k ? was[i] == dos::dos_name_with_substitutes(is[i].c_str()) : was[i] == is[i];
        if (fits) return true;
    }
    return false;
}

namespace {

// Whether the exact path of a block is the one its record's stored name
// was made from: the name is the path's DOS form, or that form with the
// "~N" (N from 2) that adding puts where the name was taken. Separators
// count alike either way, so does the case of the name (a replacement
// keeps the name of the entry it replaces, which another program may have
// written in small letters), and a drive in front of it is passed over.
bool host_path_gives_name(const std::string& host_path, std::string stored) {
    for (char& c : stored) c = c == '\\' ? '/' : static_cast<char>(dos::cp437_upper(static_cast<std::uint8_t>(c)));
    if (stored.size() >= 2 && stored[1] == ':') stored.erase(0, 2);
    const std::string form = dos_form_of_host_path(host_path);
    if (stored == form) return true;
    const std::size_t at = collision_mark_at(form), tail = form.size() - at;
    if (stored.size() < form.size() + 2 || stored.compare(0, at, form, 0, at) != 0 || stored[at] != '~') return false;
    const std::string digits = stored.substr(at + 1, stored.size() - form.size() - 1);
    if (digits.size() > 9 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned n = static_cast<unsigned>(std::stoul(digits));
    return n >= 2 && stored.compare(stored.size() - tail, tail, form, at, tail) == 0 &&
           collision_form(form, n) == stored;
}

// Looks skip bytes past from for the block of id, and goes back to from;
// a block that names the record but not by its stored name is put aside.
// The record at a stream's position, looked at without reading it: a
// valid host block that names the record id. The walk reads it in turn.
bool peek_host_block(dos::File& archive, std::uint32_t id, HostAttributes& out) {
    static_assert(3 + 0xFFFF <= dos::File::STREAM_BUFFER_SIZE - dos::File::STREAM_LOOK_BEHIND,
                  "a stream's buffer holds any block ahead");
    if (archive.peek(3) < 3 || archive.peeked()[0] != BLOCK_HOST_ATTRIBUTES) return false;
    const std::size_t length = ByteReader(archive.peeked() + 1).u16();
    if (archive.peek(3 + length) < 3 + length) return false;
    BlockData block;
    block.type = BLOCK_HOST_ATTRIBUTES;
    block.data.assign(archive.peeked() + 3, archive.peeked() + 3 + length);
    HostAttributes host;
    if (!parse_host_block(block, host) || host.entry_id != id) return false;
    out = std::move(host);
    return true;
}

// A stream passes the current entry's data to see what follows: kept
// (ops/HeldEntry.h) for a command that reads it, and for a listing only
// where it may be a link's text; else passed over.
void pass_entry_data_of_stream(ArchiveRun& run) {
    if (run.held) return;
    const bool wanted = !run.command->lists || run.header.packed_size <= LinkTextSink::LIMIT;
    if (wanted) {
        hold_entry_data(run);
        return;
    }
    auto passed = std::make_shared<HeldEntry>(run.settings->work_dir, run.archive->tell(), run.header.packed_size,
                                              nullptr);
    run.archive->skip(run.header.packed_size);
    run.held = std::move(passed);
}

void look_for_block(ArchiveRun& run, std::uint64_t from, std::uint64_t skip, std::uint32_t id,
                    const std::string& stored) {
    run.host.current.reset();
    run.host.foreign_path.reset();
    dos::File& archive = *run.archive;
    HostAttributes host;
    if (archive.is_stream()) {
        if (peek_host_block(archive, id, host)) {
            if (host_path_gives_name(host.path, stored)) run.host.current = std::move(host);
            else run.host.foreign_path = std::move(host.path);
        }
        return;
    }
    // Read where it stands, without moving the archive's position (which
    // stays at the entry's data) nor its read-ahead.
    if (read_host_block_at(archive, from + skip, id, host)) {
        if (host_path_gives_name(host.path, stored)) run.host.current = std::move(host);
        else run.host.foreign_path = std::move(host.path);
    }
}

// Whether what stands at a name is what stood there before.
bool same_target(const dos::TargetInfo& now, const dos::TargetInfo& before) {
    return now.kind == before.kind && now.device == before.device && now.inode == before.inode &&
           now.when.date == before.when.date && now.when.time == before.when.time;
}

// A fault met while looking for host blocks ends the look alone.
struct HostPeekStopped {};
class StopHostPeek final : public RecordFaults {
public:
    [[noreturn]] void fault(RecordFault, const char*) override { throw HostPeekStopped{}; }
    bool stop_requested() override { return break_pending(); }
};

bool ends_in_exe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = char(std::toupper(static_cast<unsigned char>(c)));
    return end == ".EXE";
}

}  // namespace

bool archive_holds_host_blocks(const std::string& archive_name, const RecordOptions& options) {
    dos::File archive;
    if (!archive.open(archive_name.c_str(), dos::File::Mode::read) || archive.length() == 0) return false;
    if (ends_in_exe(archive_name) && !locate_archive_in_sfx(archive)) return false;
    StopHostPeek faults;
    RecordOptions peek = options;
    peek.faults = &faults;
    try {
        read_archive_header(archive, archive_name.c_str(), false, faults);
        FileHeader header;
        for (;;) {
            const int type = read_record_header(archive, header, peek);
            if (type == BLOCK_END) return false;
            if (type >= FILE_HEADER_MIN) {
                skip_entry_data(archive, header, peek);
            } else if (type == BLOCK_HOST_ATTRIBUTES) {
                HostAttributes host;
                if (parse_host_block(read_block_data(std::uint8_t(type), archive, peek), host)) return true;
            } else {
                skip_block(archive, peek);
            }
        }
    } catch (const HostPeekStopped&) {
    }
    return false;
}

void look_for_host_block_of_entry(ArchiveRun& run) {
    if (run.archive->is_stream()) pass_entry_data_of_stream(run);
    look_for_block(run, run.archive->tell(), run.header.packed_size, read_file_record_id(run.header),
                   run.header.stored_name);
}

void look_for_host_block_of_directory(ArchiveRun& run, const BlockData& directory, const std::string& stored_path) {
    look_for_block(run, run.archive->tell(), 0, block_record_id(directory), stored_path);
    report_foreign_host_block(run, stored_path.c_str());
}

void report_foreign_host_block(ArchiveRun& run, const char* shown) {
    if (!run.host.foreign_path) return;
    const std::string text = std::string("Ignoring the host attributes of ") + shown + ": their path " +
                             dos::argument_to_cp437(run.host.foreign_path->c_str()) + " is not its name\n";
    dos::write_stderr(text.data(), text.size());
    error_count += 1;
    run.host.foreign_path.reset();
}

void pass_host_block(ArchiveRun& run) {
    const BlockData block = read_block_data(BLOCK_HOST_ATTRIBUTES, *run.archive, run.record_options);
    HostAttributes host;
    const std::optional<std::uint32_t>& dropped = run.host.dropped_before;
    if (dropped && parse_host_block(block, host) && host.entry_id == *dropped) return;
    require_temp_write(write_block(*run.temp, block));
}

std::size_t host_entry_selection(ArchiveRun& run) {
    look_for_host_block_of_entry(run);
    if (run.host.current) return find_same_host_file(run, run.host.current->path);
    return find_same_file(run, run.header.stored_name);
}

bool host_file_is_newer(ArchiveRun& run, const std::string& source) {
    dos::HostStat st;
    if (!dos::host_stat(source, st)) return false;
    const std::optional<HostAttributes>& host = run.host.current;
    // An equal time with another size is an edit the clock did not tell
    // apart (a coarse or reset clock, a DOS stamp).
    const bool resized = st.size != run.header.original_size;
    if (host && host->has_time) {
        if (st.seconds != host->seconds) return st.seconds > host->seconds;
        return st.nanoseconds != host->nanoseconds ? st.nanoseconds > host->nanoseconds : resized;
    }
    const dos::DosDateTime stored{run.header.dos_time, run.header.dos_date};
    if (st.when.time == stored.time && st.when.date == stored.date) return resized;
    return entry_is_newer(st.when, stored);
}

void note_kept_entry(ArchiveRun& run) {
    if (!run.settings->keep_host_attributes) return;
    run.host.dos_names.emplace(run.header.stored_name, run.host.current ? run.host.current->path : "");
}

bool describe_host_file(const std::string& source, const std::string& host_stored, HostAttributes& out,
                        dos::HostStat& st) {
    if (!dos::host_stat(source, st)) return false;
    out = HostAttributes{};
    out.path = host_stored;
    out.kind = st.kind == dos::HostFileKind::directory ? HostKind::directory
               : st.kind == dos::HostFileKind::symlink ? HostKind::symlink
                                                       : HostKind::regular;
    out.has_mode = true;
    out.mode = st.mode;
    out.has_time = true;
    out.seconds = st.seconds;
    out.nanoseconds = st.nanoseconds;
    return true;
}

std::string distinct_dos_name(ArchiveRun& run, const std::string& name, const std::string& host_path) {
    std::map<std::string, std::string>& taken = run.host.dos_names;
    std::string candidate = name;
    for (unsigned n = 2; taken.count(candidate) != 0; ++n) candidate = collision_form(name, n);
    taken.emplace(candidate, host_path);
    return candidate;
}

void write_host_block(ArchiveRun& run, std::uint32_t id, HostAttributes host) {
    host.entry_id = id;
    const BlockData block = make_host_block(host);
    if (block.data.size() > 0xFFFF) return;  // a path no host holds; the entry keeps its DOS view
    require_temp_write(write_block(*run.temp, block));
}

dos::OutputTree& host_output_tree(ArchiveRun& run) {
    if (!run.host.output) {
        run.host.output = std::make_unique<dos::OutputTree>(run.dest_dir(*run.settings), dos::OutputTree::ExactNames{});
        run.host.output->protect(run.archive_name.c_str());
    }
    return *run.host.output;
}

namespace {

// Makes the link that waited for every file to be written, through tree,
// or reports why it is not made. It is made only over what stood at its
// name when it was accepted: anything else there came later (a directory
// for a path below it, a file by another name for the same one) and
// stays, the link reported.
void make_waiting_link(dos::OutputTree& tree, const HostRun::PendingLink& link) {
    dos::TargetInfo now;
    dos::OutputFailure failure = tree.look(link.rel.c_str(), now);
    std::string why;
    if (failure == dos::OutputFailure::none && !same_target(now, link.there))
        why = now.kind == dos::TargetKind::directory ? dos::output_failure_text(dos::OutputFailure::directory_in_way, tree)
                                                     : std::string("another entry was written at its name");
    if (failure == dos::OutputFailure::none && why.empty()) failure = tree.make_link(link.rel.c_str(), link.text, link.stamp);
    if (failure == dos::OutputFailure::none && why.empty()) return;
    if (why.empty()) why = dos::output_failure_text(failure, tree);
    report_unwritable_target(link.shown.c_str(), why.c_str());
    error_count += 1;
}

// Whether every waiting link can be made independently of the others: no
// link's path runs through another's name (one made first would stand in
// the other's path, or the other's directory at its name), so that the
// order they are made in changes nothing (nor do two share a name).
bool links_independent(const std::vector<HostRun::PendingLink>& links) {
    std::set<std::string> names;
    for (const HostRun::PendingLink& link : links)
        if (!link.text.empty() && !names.insert(link.rel).second) return false;
    for (const std::string& rel : names)
        for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
            if (names.count(rel.substr(0, at)) != 0) return false;
    return true;
}

// The links made one after the other by one job, at most: each costs a
// new inode, a rename and a time, so a few of them pay for the hand-off.
constexpr std::size_t LINKS_PER_JOB = 8;

// The restored directories get their stamps innermost first, so that their
// times are not changed again by what is made in them.
void finish_directory_stamps(ArchiveRun& run) {
    HostRun& host = run.host;
    std::stable_sort(host.directories.begin(), host.directories.end(),
                     [](const HostRun::PendingDirectory& a, const HostRun::PendingDirectory& b) {
                         return a.rel.size() > b.rel.size();
                     });
    for (const HostRun::PendingDirectory& dir : host.directories) {
        dos::OutputTree* tree = dir.exact ? host.output.get() : run.output.get();
        if (tree) tree->stamp_directory(dir.rel.c_str(), dir.stamp);
    }
    host.directories.clear();
}

}  // namespace

void finish_host_extraction(ArchiveRun& run) {
    HostRun& host = run.host;
    if (!host.output) {
        finish_directory_stamps(run);
        return;
    }
    dos::OutputTree& tree = *host.output;
    // Links last among the entries, so that none of them is ever written
    // through one; then the directories, innermost first, so that their
    // times are not changed again by what is made in them. Links that do
    // not meet are made by the workers, a few to a job, each job through
    // a tree of its own; their lines come in archive order all the same.
    if (run.parallel && run.parallel->has_workers() && links_independent(host.links)) {
        auto links = std::make_shared<std::vector<HostRun::PendingLink>>(std::move(host.links));
        for (std::size_t first = 0; first < links->size(); first += LINKS_PER_JOB) {
            auto part = std::make_shared<dos::OutputTree>(run.dest_dir(*run.settings), dos::OutputTree::ExactNames{});
            part->protect(run.archive_name.c_str());
            const std::size_t end = std::min(links->size(), first + LINKS_PER_JOB);
            run.parallel->on_worker([links, part, first, end] {
                for (std::size_t k = first; k < end; ++k)
                    if (!(*links)[k].text.empty()) make_waiting_link(*part, (*links)[k]);
                part->let_go();
            });
        }
        run.parallel->drain();
    } else {
        for (const HostRun::PendingLink& link : host.links)
            if (!link.text.empty()) make_waiting_link(tree, link);  // empty: an entry after it took its place
    }
    host.links.clear();
    host.link_at.clear();
    finish_directory_stamps(run);
}
