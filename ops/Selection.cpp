// File selection: collects the names of a run from the command line, list
// files and directory searches, and decides which archive entries a command
// acts on. Relies on dos/Dos.h (search, files, match_wildcards), the console
// for messages, RunSettings for the filters and ops/AddFile.h for the form
// in which a found file would be stored. Untrusted: every pattern and list-file
// line, and the stored names matched against them.
#include "ops/Selection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "ops/RunSettings.h"
#include "console/Break.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "dos/HostFiles.h"
#include "dos/PathNames.h"
#include "dos/Threads.h"
#include "ops/AddFile.h"
#include "ops/Commands.h"
#include "ops/Driver.h"
#include "ops/HostEntries.h"
#include "ops/ParallelRun.h"
#include "ops/TempFiles.h"

namespace {

// A list file may name further list files; nesting deeper than this is
// taken for a cycle through differently spelt names and cut off. Deep
// enough for any real use, shallow enough to stop a loop at once.
constexpr int LIST_NESTING_LIMIT = 16;

// Takes one name of a list file: in code page 437, and as the list holds
// it in the host's form (for the exact names of host files).
using PatternFeed = bool (*)(ArchiveRun&, const std::string& name, const std::string& host);

constexpr char DIR_ENTRY_SUFFIX[] = {DIR_ENTRY_MARK, '\0'};

bool read_pattern_list(ArchiveRun& run, const std::string& list_name, PatternFeed feed);
bool take_exact_argument(ArchiveRun& run, const std::string& arg, const std::string& typed);
bool add_skip(ArchiveRun& run, const std::string& pattern, const std::string& host);
void index_names(ArchiveRun& run);
void report_not_stored(const std::string& pattern, const char* why);
void report_left_out(ArchiveRun& run, std::string shown, const std::string& dos_path, dos::UnstoredKind kind);

const std::uint8_t ALL_ENTRIES =
    dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY | dos::ATTR_VOLUME_LABEL;

// Why a name searched for in every directory was not taken.
constexpr char NOT_FOUND_BELOW[] = "No such file in the directories searched";

// A host argument as messages show it (code page 437).
std::string arg_shown(const std::string& host_arg) { return dos::argument_to_cp437(host_arg.c_str()); }

bool has_wildcard(const std::string& s) { return s.find_first_of("?*") != std::string::npos; }

using dos::is_separator;

// Messages of the collection go out while the console shows the driver's
// "Scanning..." status: the status is cleared first, so that each message
// stands on a line of its own.
void write_err(const std::string& text) {
    console_clear_line(sizeof "Scanning..." - 1);
    dos::write_stderr(text.data(), text.size());
}

bool earlier(dos::DosDateTime a, dos::DosDateTime b) { return dos::is_later(b, a); }

// The pattern's drive and directory part as typed, with its trailing separator.
std::string pattern_prefix(const std::string& pattern) {
    std::size_t cut = 0;
    if (pattern.size() >= 2 && pattern[1] == ':') cut = 2;
    for (std::size_t i = cut; i < pattern.size(); ++i)
        if (is_separator(pattern[i])) cut = i + 1;
    return pattern.substr(0, cut);
}

std::string upper(std::string text) {
    upper_case_name(text.data());
    return text;
}

// Notes how the names entry or skip pattern at index was typed (name: its
// DOS form; typed: the host's), when it selects by exact names: keeping
// host attributes.
void note_exact_name(ArchiveRun& run, std::map<std::size_t, NameTable::ExactName>& table, std::size_t index,
                     const std::string& name, const std::string& typed) {
    if (!run.settings->keep_host_attributes || name.empty() || name[0] == '@' || typed.empty() || typed[0] == '@' ||
        has_wildcard(typed))
        return;
    // Wildcards in the DOS form alone stand for characters code page 437
    // lacks: only the exact name can mean what was typed.
    table[index] = NameTable::ExactName{typed, has_wildcard(name), {}};
}

// The pattern rule on exact host names, byte for byte: the name typed,
// cut as the path mode cuts patterns, has its directory part as a prefix
// of the path and its last component equal to the path's last component.
bool matches_exact_path(const RunSettings& s, const std::string& path, const std::string& typed) {
    std::size_t from = 0;
    if (s.path_mode == 1 && typed.find('/') != std::string::npos) from = typed.find('/') + 1;
    else if (s.path_mode == 3 && typed.find('/') != std::string::npos) from = typed.rfind('/') + 1;
    const std::size_t last = typed.rfind('/');
    const std::size_t directory = last == std::string::npos || last < from ? 0 : last + 1 - from;
    if (path.compare(0, directory, typed, from, directory) != 0) return false;
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos || slash < directory ? directory : slash + 1;
    return path.compare(base, std::string::npos, typed, from + directory, std::string::npos) == 0;
}

// The same, where a backslash typed separates too (unless the path holds
// it as a character of a name).
bool matches_exact_name(const RunSettings& s, const std::string& path, const std::string& typed) {
    if (matches_exact_path(s, path, typed)) return true;
    if (typed.find('\\') == std::string::npos) return false;
    std::string separated = typed;
    std::replace(separated.begin(), separated.end(), '\\', '/');
    return matches_exact_path(s, path, separated);
}

// Paths that differ only in case (and separator) fold alike.
std::string folded(std::string path) {
    path = upper(dos::argument_to_cp437(path.c_str()));
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Whether a pattern (pattern: its DOS form, upper case) selects an entry
// of the archive or a file on disk, known by its DOS name and, where the
// run has it, its exact host path; exact: how the pattern was typed, when
// it selects by exact names; others_exact: whether another entry or file
// whose path differs from this one's only in case is exactly what was typed.
template <class OthersExact>
bool selects(const RunSettings& s, const std::string& pattern, const NameTable::ExactName* exact,
             const char* dos_name, const std::string* host_path, OthersExact others_exact) {
    if (!exact) return match_pattern(s, pattern.c_str(), dos_name);
    if (host_path && matches_exact_name(s, *host_path, exact->typed)) return true;
    return !exact->alone && match_pattern(s, pattern.c_str(), dos_name) && !others_exact();
}

const NameTable::ExactName* exact_name_of(const std::map<std::size_t, NameTable::ExactName>& table, std::size_t i) {
    const auto it = table.find(i);
    return it == table.end() ? nullptr : &it->second;
}

// An archive entry: another entry of the same path in another case is
// exactly what was typed. The archive's exact names are read when that
// first decides a selection, so that a run in which every name was typed
// exactly, or matches no other entry, reads the archive once.
bool selects_entry(ArchiveRun& run, const std::string& pattern, const NameTable::ExactName* exact,
                   const FileHeader& entry) {
    const std::string* path = run.host.current ? &run.host.current->path : nullptr;
    return selects(*run.settings, pattern, exact, entry.stored_name, path, [&] {
        const std::string key = folded(path ? *path : std::string(entry.stored_name));
        learn_exact_paths(run);
        return exact->exact_paths.count(key) != 0;
    });
}

// A fault met by the pass that reads the archive's exact names ends that
// pass alone: the walk itself meets the fault again in its turn and
// answers it as it does for every command.
struct ExactPassStopped {};
class StopExactPass final : public RecordFaults {
public:
    [[noreturn]] void fault(RecordFault, const char*) override { throw ExactPassStopped{}; }
    bool stop_requested() override { return break_pending(); }
};

bool wants_exact_paths(const std::map<std::size_t, NameTable::ExactName>& table) {
    return std::any_of(table.begin(), table.end(), [](const auto& e) { return !e.second.alone; });
}

// Whether skip pattern i leaves out a directory it matches, with all the
// directory holds: every pattern but one whose last component matches by
// a wildcard names without an extension ("*", "?", "TMP*"). Those select
// files, as they always have, so that "-x*" still leaves out the files
// without an extension and not every directory without one, while ".git",
// "node_modules", "*.o" and ".git/*.*" leave out directories too.
bool skips_directories(const ArchiveRun& run, std::size_t i) {
    const NameTable::ExactName* exact = exact_name_of(run.names.exact_skips, i);
    const std::string& typed = exact ? exact->typed : run.names.skip_patterns[i];
    const std::size_t cut = typed.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? typed : typed.substr(cut + 1);
    return !has_wildcard(last) || last.find('.') != std::string::npos;
}

// Whether the skip patterns leave out what a search found at dos_path
// (the directory prefix as typed and the DOS name found): each is matched
// against that path and against the name it would be stored under (so
// that "./.git/config" is ".GIT/CONFIG" to them, as to every later
// command). host_path: its exact host path, when the run knows files by
// it, and case_variants the host paths of the other entries of its
// directory whose names differ from its name only in case. Where none of
// them is the name typed exactly, a name typed in another case names the
// first of them in byte order alone, as a lookup on disk does and as the
// archive's DOS names do (the first gets the name, the others a "~N" form
// of it). directory: what was found is a directory, which only the
// patterns that skip directories (skips_directories) leave out.
bool skipped_on_disk(ArchiveRun& run, const std::string& dos_path, const std::string* host_path,
                     const std::vector<std::string>& case_variants, bool directory) {
    const RunSettings& s = *run.settings;
    if (!run.names.skip_patterns_active) return false;
    const std::string found = upper(dos_path);
    const std::string stored = stored_name_for(s, found);
    const std::string host_stored = host_path ? host_stored_name_for(s, *host_path) : std::string();
    for (std::size_t i = 0; i < run.names.skip_patterns.size(); ++i) {
        if (directory && !skips_directories(run, i)) continue;
        const NameTable::ExactName* exact = host_path ? exact_name_of(run.names.exact_skips, i) : nullptr;
        const auto variant_typed = [&] {
            return std::any_of(case_variants.begin(), case_variants.end(), [&](const std::string& v) {
                return v < *host_path || matches_exact_name(s, v, exact->typed) ||
                       matches_exact_name(s, host_stored_name_for(s, v), exact->typed);
            });
        };
        // A pattern is normal too: "./.git/*.*" is ".git/*.*".
        const std::string& skip = run.names.skip_patterns[i];
        const std::string normal_skip = normalised_path(skip);
        for (const std::string* pattern : {&skip, &normal_skip}) {
            if (pattern == &normal_skip && normal_skip == skip) break;
            if (selects(s, *pattern, exact, found.c_str(), host_path, variant_typed)) return true;
            if (selects(s, *pattern, exact, stored.c_str(), host_path ? &host_stored : nullptr, variant_typed))
                return true;
        }
    }
    return false;
}

// True when a file found on disk under prefix is taken by the filters;
// host_path and case_variants as for skipped_on_disk.
bool passes_filters_at(ArchiveRun& run, const std::string& prefix, const dos::FindResult& found,
                       const std::string* host_path, const std::vector<std::string>& case_variants) {
    const RunSettings& s = *run.settings;
    const bool archive_bit = (found.attributes & dos::ATTR_ARCHIVE) != 0;
    if (s.archive_bit_filter == ArchiveBitFilter::only_set && !archive_bit) return false;
    if (s.archive_bit_filter == ArchiveBitFilter::only_clear && archive_bit) return false;
    if (s.date_after.given && earlier(found.when, s.date_after.when)) return false;
    if (s.date_before.given && earlier(s.date_before.when, found.when)) return false;
    return !skipped_on_disk(run, prefix + found.name, host_path, case_variants, false);
}

// a and u: appends the file at source (as the host names it) under its
// normalised upper-case name. The same file given again, in whatever
// spelling, keeps its first place; another file that differs only in case
// is kept too, and adding refuses it when its stored name is taken.
// With host attributes kept, dos_path is the file's DOS name and source its
// exact host path, which tells two files apart by itself.
void add_found(ArchiveRun& run, const std::string& dos_path, const std::string& source, const char* suffix) {
    const std::string entry = upper(normalised_path(dos_path)) + suffix;
    index_names(run);
    const auto it = run.names.name_index.find(entry);
    if (it != run.names.name_index.end()) {
        const std::string& first = run.names.sources[it->second];
        if (first == source) return;
        if (!run.settings->keep_host_attributes && dos::same_file(first.c_str(), source.c_str())) return;
    } else {
        run.names.name_index.emplace(entry, run.names.names.size());
    }
    run.names.indexed_names = run.names.names.size() + 1;
    run.names.names.push_back(entry);
    run.names.sources.push_back(source);
    run.names.name_count = run.names.names.size();
    run.names.stored_forms_built = false;
}

// Takes one file found by the collection, named by source as the host
// names it: in list-file mode it goes to the list, otherwise into the
// run.names. The run's own files are never taken.
void take(ArchiveRun& run, const std::string& source, const char* suffix, const std::string* dos_path = nullptr) {
    const std::string& shown = dos_path ? *dos_path : source;
    if (is_run_file(upper(shown)) || is_archive_file(source)) return;
    // A file's stored name that ended in the directory mark would be taken
    // for a directory (a host name may end in it; no DOS name does).
    if (*suffix == '\0' && !shown.empty() && shown.back() == DIR_ENTRY_MARK) {
        report_not_stored(shown, "a stored name cannot end in |");
        return;
    }
    if (run.settings->list_file_mode) {
        run.names.name_count += 1;
        append_added_list(upper(normalised_path(shown)) + suffix, source);
        return;
    }
    add_found(run, shown, source, suffix);
}

// A directory the search could not read (its files are not taken): said,
// and counted as an error, as a file that cannot be opened is. prefix:
// the directory as typed or found (empty, or ending in a separator);
// shown: the same as the host names it, in code page 437.
void report_unreadable(const std::string& prefix, const std::string& shown, const std::string& why) {
    if (why.empty()) return;
    std::string name = prefix.empty() ? std::string(".") : prefix;
    std::string host = shown.empty() ? std::string(".") : shown;
    for (std::string* text : {&name, &host})
        if (text->size() > 1 && is_separator(text->back())) text->pop_back();
    write_err(cant_open_line(upper(name), host, why));
    error_count += 1;
}

// Keeping host attributes, the tree is walked by exact host names:
// every name is taken (one without a DOS form gets one with '_'),
// symbolic links are taken as links (never followed, never entered), and
// each file is known by its host path. dos_prefix and host_prefix name
// the same directory (empty, or ending in a separator). exact_name, when
// given, selects the files of that host name instead of the pattern.
std::size_t search_host_tree(ArchiveRun& run, const std::string& dos_prefix, const std::string& host_prefix,
                             const std::string& pattern, const std::string* exact_name = nullptr) {
    const RunSettings& s = *run.settings;
    struct Found {
        std::string dos_name, host_name;
        dos::HostStat st;
    };
    std::vector<Found> files, subdirs, special;
    std::vector<std::string> names;
    std::string unreadable;
    dos::host_directory_names(host_prefix.empty() ? "." : host_prefix, names, &unreadable);
    report_unreadable(dos_prefix, dos::argument_to_cp437(host_prefix.c_str()), unreadable);
    for (const std::string& name : names) {
        Found f{dos::dos_name_with_substitutes(name.c_str()), name, {}};
        if (!dos::host_stat(host_prefix + name, f.st)) {
            // Gone since it was read is nothing to say; a name the system
            // cannot look at (a path too long) is said and counted.
            report_unreadable(dos_prefix + f.dos_name, dos::argument_to_cp437((host_prefix + name).c_str()),
                              dos::host_stat_failure(host_prefix + name));
            continue;
        }
        if (f.st.kind == dos::HostFileKind::directory) subdirs.push_back(std::move(f));
        else if (f.st.kind == dos::HostFileKind::regular || f.st.kind == dos::HostFileKind::symlink)
            files.push_back(std::move(f));
        else
            special.push_back(std::move(f));
    }
    const std::string upper_pattern = upper(pattern);
    for (const Found& f : special)  // in the order read by name
        if (exact_name ? f.host_name == *exact_name : dos::match_wildcards(upper_pattern.c_str(), f.dos_name.c_str()))
            report_left_out(run, dos::argument_to_cp437((host_prefix + f.host_name).c_str()), dos_prefix + f.dos_name,
                            f.st.other_kind);
    const auto by_dos_name = [](const Found& a, const Found& b) {
        return a.dos_name != b.dos_name ? a.dos_name < b.dos_name : a.host_name < b.host_name;
    };
    std::sort(files.begin(), files.end(), by_dos_name);
    std::sort(subdirs.begin(), subdirs.end(), by_dos_name);
    if (!s.include_subdirs) subdirs.clear();
    // The host paths of the other entries of the list whose DOS names are
    // f's (names that differ only in case), where an exact skip pattern
    // needs them.
    const auto case_variants_of = [&](const std::vector<Found>& list, const Found& f) {
        std::vector<std::string> variants;
        if (run.names.exact_skips.empty()) return variants;
        const auto [first, last] = std::equal_range(list.begin(), list.end(), f, [](const Found& a, const Found& b) {
            return a.dos_name < b.dos_name;
        });
        for (auto g = first; g != last; ++g)
            if (g->host_name != f.host_name) variants.push_back(host_prefix + g->host_name);
        return variants;
    };
    // A directory that a skip pattern matches is left out with all it holds.
    if (run.names.skip_patterns_active) {
        std::vector<Found> kept;
        for (const Found& d : subdirs) {
            const std::string host_path = host_prefix + d.host_name;
            if (!skipped_on_disk(run, dos_prefix + d.dos_name, &host_path, case_variants_of(subdirs, d), true))
                kept.push_back(d);
        }
        subdirs = std::move(kept);
    }
    if (s.store_directories)

        for (const Found& d : subdirs) {
            const std::string dos_path = dos_prefix + d.dos_name;
            take(run, host_prefix + d.host_name, DIR_ENTRY_SUFFIX, &dos_path);
        }
    std::size_t taken = 0;
    for (const Found& f : files) {
        dos::FindResult r;
        r.attributes = f.st.attributes;
        r.when = f.st.when;
        r.name = f.dos_name;
        const bool selected =
            exact_name ? f.host_name == *exact_name : dos::match_wildcards(upper_pattern.c_str(), f.dos_name.c_str());
        if (!selected) continue;
        const std::string host_path = host_prefix + f.host_name;
        const std::vector<std::string> case_variants = case_variants_of(files, f);
        if (!passes_filters_at(run, dos_prefix, r, &host_path, case_variants)) continue;
        const std::string dos_path = dos_prefix + f.dos_name;
        take(run, host_prefix + f.host_name, "", &dos_path);
        taken += 1;
    }
    for (const Found& d : subdirs)
        taken += search_host_tree(run, dos_prefix + d.dos_name + s.path_separator, host_prefix + d.host_name + '/',
                                  pattern, exact_name);
    return taken;
}

// The host path of a directory prefix as typed (empty, or ending in a
// separator), in the same form.
std::string host_prefix_of(const std::string& dos_prefix) {
    if (dos_prefix.empty()) return "";
    std::string host;
    if (!dos::host_path_of(dos_prefix.c_str(), host)) return dos::cp437_to_utf8(dos_prefix.c_str());
    if (host.back() != '/') host += '/';
    return host;
}

// A pattern without wildcards, keeping host attributes: a directory stands
// for its files, a link or file for itself.
// host: its host path, when known already.
bool take_named_host(ArchiveRun& run, const std::string& pattern, std::string path, std::string host = "") {
    const RunSettings& s = *run.settings;
    dos::HostStat st;
    if (host.empty() && !dos::host_path_of(path.c_str(), host)) host = dos::cp437_to_utf8(path.c_str());
    dos::host_stat(host, st);
    if (st.kind == dos::HostFileKind::directory) {
        if (s.store_directories && !stored_name_for(*run.settings, path).empty()) take(run, host, DIR_ENTRY_SUFFIX, &path);
        const std::string dos_prefix = is_separator(path.back()) ? path : path + s.path_separator;
        search_host_tree(run, dos_prefix, host.back() == '/' ? host : host + '/', "*.*");
        return true;
    }
    if (st.kind == dos::HostFileKind::other) {
        report_not_stored(pattern, "not a plain file or directory");
        return true;
    }
    if (s.include_subdirs) return false;
    take(run, host, "", &path);
    return true;
}

// Reports, once each in a run, the entries a search passed over because
// their host names have no DOS form, and counts each as an error: their
// files are not archived. directories: only the subdirectories among them;
// pattern, when given: only those it selects.
void report_unnamed(ArchiveRun& run, const dos::DirectorySearch& search, const std::string& prefix, bool directories,
                    const std::string* pattern = nullptr) {
    for (const dos::DirectorySearch::Unnamed& u : search.unnamed()) {
        if (directories && !u.directory) continue;
        if (pattern && !dos::search_selects_host_name(pattern->c_str(), u.host_name.c_str())) continue;
        if (!run.names.unnamed_reported.insert(upper(prefix) + '\n' + u.host_name).second) continue;
        dos::warn_unnamed(prefix, u.host_name.c_str());
        error_count += 1;
        run.dos_view_losses.unnamed += 1;
    }
}

// Reports, once each in a run, an entry a search leaves out that is not
// refused by the run (it was not named): a link without -k (to a
// directory, to nothing, to what is no plain file) or a FIFO, socket or
// device. A warning, not an error; the run counts them for its last line.
// shown: its path as the host names it (code page 437); dos_path: the DOS
// form of that path, which the skip patterns are matched against (what
// they leave out needs no word).
void report_left_out(ArchiveRun& run, std::string shown, const std::string& dos_path, dos::UnstoredKind kind) {
    if (skipped_on_disk(run, dos_path, nullptr, {}, false)) return;
    if (!run.names.left_out_reported.insert(shown).second) return;
    if (kind == dos::UnstoredKind::link) run.dos_view_losses.links_left_out += 1;
    else run.dos_view_losses.special_files += 1;
    // Terse, the DOS view says what it left out in its last line alone.
    if (run.settings->terse && !run.settings->keep_host_attributes) return;
    for (char& c : shown)
        if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
    const char* what = kind == dos::UnstoredKind::link     ? " is a symbolic link; not stored (-k stores links)\n"
                       : kind == dos::UnstoredKind::fifo   ? " is a FIFO; not stored\n"
                       : kind == dos::UnstoredKind::socket ? " is a socket; not stored\n"
                                                           : " is a device; not stored\n";
    write_err(shown + what);
}

// The entries a search left out: the links to directories where the
// search was for subdirectories, the others where it was for files (those
// that pattern selects, when given).
void report_left_out(ArchiveRun& run, const dos::DirectorySearch& search, const std::string& prefix, bool directories,
                     const std::string* pattern = nullptr) {
    for (const dos::DirectorySearch::LeftOut& l : search.left_out()) {
        if (l.directory_link != directories) continue;
        if (pattern && !dos::search_selects_host_name(pattern->c_str(), l.host_name.c_str())) continue;
        const std::string shown = prefix + dos::argument_to_cp437(l.host_name.c_str());
        report_left_out(run, shown, shown, l.kind);
    }
}

bool is_subdirectory(const dos::FindResult& r) {
    return (r.attributes & dos::ATTR_DIRECTORY) && r.name != "." && r.name != "..";
}

// Takes the files that match pattern in one directory; the number taken.
std::size_t take_matching_files(ArchiveRun& run, const std::string& pattern, const std::string& prefix) {
    dos::DirectorySearch search(false);
    dos::FindResult r;
    std::size_t taken = 0;
    for (bool ok = search.first(pattern.c_str(), ALL_ENTRIES, r); ok; ok = search.next(r)) {
        if (r.attributes & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME_LABEL)) continue;
        if (!passes_filters(run, prefix, r)) continue;
        take(run, prefix + r.exact_name, "");
        taken += 1;
    }
    report_unnamed(run, search, prefix, false);
    report_left_out(run, search, prefix, false);
    report_unreadable(prefix, prefix, search.unreadable());
    return taken;
}

// The files under prefix that pattern selects, with subdirectories as the
// run asks; the number of files taken. With subdirectories each directory
// is read once: its subdirectories (those that no skip pattern leaves out,
// with all they hold), stored first with -S, then its files that the
// pattern selects, then the tree of each subdirectory in turn.
std::size_t search_files(ArchiveRun& run, const std::string& prefix, const std::string& pattern) {
    const RunSettings& s = *run.settings;
    if (!s.include_subdirs) return take_matching_files(run, prefix + pattern, prefix);
    dos::DirectorySearch search(false);
    dos::FindResult r;
    std::vector<dos::FindResult> subdirs, files;
    for (bool ok = search.first((prefix + "*.*").c_str(), ALL_ENTRIES, r); ok; ok = search.next(r)) {
        if (is_subdirectory(r)) {
            if (!skipped_on_disk(run, prefix + r.name, nullptr, {}, true)) subdirs.push_back(std::move(r));
        } else if (!(r.attributes & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME_LABEL)) &&
                   dos::search_selects(pattern.c_str(), r.name.c_str())) {
            files.push_back(std::move(r));
        }
    }
    report_unnamed(run, search, prefix, true);
    report_left_out(run, search, prefix, true);
    report_unreadable(prefix, prefix, search.unreadable());
    if (s.store_directories)
        for (const dos::FindResult& d : subdirs) take(run, prefix + d.exact_name, DIR_ENTRY_SUFFIX);
    std::size_t taken = 0;
    for (const dos::FindResult& f : files) {
        if (!passes_filters(run, prefix, f)) continue;
        take(run, prefix + f.exact_name, "");
        taken += 1;
    }
    report_unnamed(run, search, prefix, false, &pattern);
    report_left_out(run, search, prefix, false, &pattern);
    for (const dos::FindResult& d : subdirs) taken += search_files(run, prefix + d.exact_name + s.path_separator, pattern);
    return taken;
}

void report_not_stored(const std::string& pattern, const char* why) {
    write_err("ADD: Can't store " + upper(pattern) + ": " + why + "!\n");
    error_count += 1;
}

// The path that a pattern without wildcards names: without separators at
// its end (a drive's root keeps its own).
std::string named_path(const std::string& pattern) {
    std::string path = pattern;
    while (path.size() > 1 && is_separator(path.back()) && path[path.size() - 2] != ':') path.pop_back();
    return path;
}

// What path leads to: looked up now, or found by the look-up of the list
// it came from (used once).
dos::FileKind kind_of(ArchiveRun& run, const std::string& path) {
    std::unordered_map<std::string, dos::FileKind>& found = run.names.kinds_found;
    if (const auto it = found.find(path); it != found.end()) {
        const dos::FileKind kind = it->second;
        found.erase(it);
        return kind;
    }
    return dos::file_kind(path.c_str());
}

// A pattern without wildcards, which names one file or directory: true when
// it was dealt with here, false when (with subdirectories) it is to be
// searched for in every directory. A directory stands for its files (its
// tree with subdirectories); a FIFO, socket or device is refused at once,
// without being opened.
bool take_named(ArchiveRun& run, const std::string& pattern) {
    const RunSettings& s = *run.settings;
    const std::string path = named_path(pattern);
    if (s.keep_host_attributes) return take_named_host(run, pattern, path);
    const dos::FileKind kind = kind_of(run, path);
    if (kind == dos::FileKind::directory) {
        if (s.store_directories && !stored_name_for(*run.settings, path).empty()) take(run, path, DIR_ENTRY_SUFFIX);
        const std::string prefix = is_separator(path.back()) ? path : path + s.path_separator;
        search_files(run, prefix, "*.*");
        return true;
    }
    if (kind == dos::FileKind::other) {
        report_not_stored(pattern, "not a plain file or directory");
        return true;
    }
    if (s.include_subdirs) return false;
    take(run, pattern, "");  // a missing file is reported when it is opened
    return true;
}


bool feed_scan(ArchiveRun& run, const std::string& pattern, const std::string& host) {
    if (!(run.settings->keep_host_attributes && take_exact_argument(run, pattern, host))) scan_pattern(run, pattern);
    return true;
}
bool feed_name(ArchiveRun& run, const std::string& name, const std::string& host) {
    if (has_wildcard(name)) run.note_wildcard();
    const std::size_t entry = run.names.names.size();
    const bool result = add_name(run, name, "");
    if (run.names.names.size() > entry) note_exact_name(run, run.names.exact_names, entry, name, host);
    return result;
}
bool feed_skip(ArchiveRun& run, const std::string& pattern, const std::string& host) {
    return add_skip(run, pattern, host);
}

// A long list: its names without wildcards are looked up by several
// threads at once before the selection takes them one by one (see
// run.names.kinds_found). Each look-up is a call of the system, and the
// run's workers are idle while the names are collected; one thread for
// every NAMES_PER_LOOKER names, as many as the run has workers, so that a
// short list costs no threads. With one worker, or keeping host
// attributes (whose selection looks names up its own way), each name is
// looked up as it is taken.
constexpr std::size_t NAMES_PER_LOOKER = 128;
constexpr unsigned LOOKERS_LIMIT = 4;
constexpr std::size_t LOOKED_UP_AT_ONCE = 16;  // names a thread takes per turn
static_assert(NAMES_PER_LOOKER >= LOOKED_UP_AT_ONCE);

void look_up_kinds(ArchiveRun& run, const std::vector<std::pair<std::string, std::string>>& fed) {
    const RunSettings& s = *run.settings;
    if (s.keep_host_attributes) return;
    std::vector<std::string> paths;
    for (const auto& entry : fed) {
        const std::string& name = entry.first;
        if (name.empty() || name[0] == '@' || has_wildcard(name)) continue;
        paths.push_back(named_path(name));
    }
    const unsigned lookers = static_cast<unsigned>(
        std::min<std::size_t>({workers_wanted(s), LOOKERS_LIMIT, paths.size() / NAMES_PER_LOOKER}));
    if (lookers < 2) return;
    std::vector<dos::FileKind> kinds(paths.size());
    std::atomic<std::size_t> next{0};
    const auto look = [&] {
        for (std::size_t from; (from = next.fetch_add(LOOKED_UP_AT_ONCE)) < paths.size();)
            for (std::size_t i = from; i < std::min(from + LOOKED_UP_AT_ONCE, paths.size()); ++i)
                kinds[i] = dos::file_kind(paths[i].c_str());
    };
    {
        std::vector<std::jthread> helpers;
        try {
            // Started with the break signals held off, as the workers are,
            // so that a break reaches the main thread.
            const dos::BreakSignalsHeld held;
            for (unsigned i = 1; i < lookers; ++i) helpers.emplace_back(look);
        } catch (const std::system_error&) {
            // No more threads: those started and this one share the rest.
        }
        look();
    }  // every helper joined
    for (std::size_t i = 0; i < paths.size(); ++i) run.names.kinds_found.emplace(std::move(paths[i]), kinds[i]);
}

// True when the list may be opened: it is not already being read (a list
// that names itself) and the nesting stays within its limit.
bool may_open_list(ArchiveRun& run, const std::string& list_name) {
    std::string upper = list_name;
    upper_case_name(upper.data());
    for (const std::string& open : run.names.open_lists) {
        if (open == upper) {
            write_err("List file " + list_name + " names itself. Skipped\n");
            return false;
        }
    }
    if (run.names.open_lists.size() >= static_cast<std::size_t>(LIST_NESTING_LIMIT)) {
        write_err("List files nested too deeply. Skipped " + list_name + "\n");
        return false;
    }
    return true;
}

// The name "-" in "@-" stands for standard input.
constexpr char STANDARD_INPUT_LIST[] = "-";
constexpr char NAME_END = '\0';   // ends each name of a list such as find -print0 writes
constexpr char TEXT_END = '\x1A'; // Ctrl-Z ends a DOS text file

// The whole of a list file (standard input for "-"); false, with the
// host's reason, when it cannot be opened.
bool read_list_bytes(const std::string& list_name, std::string& bytes, std::string& why) {
    if (list_name == STANDARD_INPUT_LIST) {
        for (int c; (c = dos::read_stdin_byte()) >= 0;) bytes.push_back(static_cast<char>(c));
        return true;
    }
    dos::File list;
    if (!list.open(list_name.c_str(), dos::File::Mode::read)) {
        why = list.open_failure();
        return false;
    }
    std::uint8_t piece[4096];
    for (std::size_t n; (n = list.read(piece, sizeof piece)) > 0;) bytes.append(reinterpret_cast<char*>(piece), n);
    return true;
}

// Splits text at every separator into its non-empty pieces.
std::vector<std::string> pieces(const std::string& text, char separator, bool drop_return) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        std::size_t length = end - at;
        if (drop_return && length > 0 && text[end - 1] == '\r') length -= 1;
        if (length > 0) out.push_back(text.substr(at, length));
        at = end + 1;
    }
    return out;
}

// The names a list holds. A list with a NUL byte in it holds names each
// ended by NUL (as find -print0, tar --null and xargs -0 hand them over),
// in which line ends are characters of the name; any other list holds a
// name a line (LF or CR LF), and Ctrl-Z ends its text, as on DOS: what
// follows that is reported, since it is not read. Empty names are no names.
std::vector<std::string> list_names(const std::string& list_name, const std::string& bytes) {
    if (bytes.find(NAME_END) != std::string::npos) return pieces(bytes, NAME_END, false);
    std::size_t end = bytes.find(TEXT_END);
    if (end != std::string::npos) {
        const std::size_t after = bytes.find_first_not_of(TEXT_END, end);  // padding of Ctrl-Z is text end too
        if (after != std::string::npos)
            write_err("List file " + list_name + ": the " + std::to_string(bytes.size() - end - 1) +
                      " bytes after its end-of-text mark (Ctrl-Z) are not read\n");
    } else {
        end = bytes.size();
    }
    // A byte order mark, which editors of some systems put first, is no text.
    static constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
    const std::size_t start = bytes.compare(0, 3, BYTE_ORDER_MARK) == 0 ? 3 : 0;
    return pieces(bytes.substr(start, end - std::min(start, end)), '\n', true);
}

// Feeds every name of a list file to feed. A name that is valid UTF-8 is
// the host's text (as a list the host's tools write), taken as a typed
// argument is; another one is code page 437, as on DOS, except when host
// attributes are kept: then it is the host's bytes too. False when the
// list cannot be opened or feed refused a name.
bool read_pattern_list(ArchiveRun& run, const std::string& list_name, PatternFeed feed) {
    if (!may_open_list(run, list_name)) return true;
    std::string bytes, why;
    if (!read_list_bytes(list_name, bytes, why)) {
        write_err("Can't open list file " + list_name + "!" + (why.empty() ? "" : " (" + why + ")") + "\n");
        error_count += 1;
        return false;
    }
    run.names.open_lists.push_back(upper(list_name));
    // Each name as the feed takes it, and the host's form of it.
    std::vector<std::pair<std::string, std::string>> fed;
    for (std::string& name : list_names(list_name, bytes)) {
        // Keeping host attributes, every name is the host's bytes, as a
        // typed argument is, whether or not it is valid UTF-8.
        const bool host_text = run.settings->keep_host_attributes || dos::is_utf8(name.data(), name.size());
        if (host_text) fed.emplace_back(dos::argument_to_cp437(name.c_str()), std::move(name));
        else fed.emplace_back(name, dos::cp437_to_utf8(name.c_str()));
    }
    if (feed == feed_scan) look_up_kinds(run, fed);
    bool result = true;
    for (const auto& [name, host] : fed) {
        result = feed(run, name, host);
        if (!result) break;
    }
    run.names.open_lists.pop_back();
    return result;
}

bool add_skip(ArchiveRun& run, const std::string& pattern, const std::string& host) {
    if (!pattern.empty() && pattern[0] == '@') return read_pattern_list(run, pattern.substr(1), feed_skip);
    note_exact_name(run, run.names.exact_skips, run.names.skip_patterns.size(), pattern, host);
    run.names.skip_patterns.push_back(pattern);
    run.names.skip_patterns_active = true;
    return true;
}

void index_names(ArchiveRun& run) {
    if (run.names.indexed_names == run.names.names.size()) return;
    run.names.name_index.clear();
    for (std::size_t i = 0; i < run.names.names.size(); ++i) run.names.name_index.emplace(run.names.names[i], i);
    run.names.indexed_names = run.names.names.size();
}

// True when entry is in the names table already.
bool is_listed(ArchiveRun& run, const std::string& entry) {
    index_names(run);
    const auto it = run.names.name_index.find(entry);
    if (it == run.names.name_index.end()) return false;
    if (run.names.names[it->second] == entry) return true;
    // The first occurrence was emptied since: look for a later one.
    return std::find(run.names.names.begin(), run.names.names.end(), entry) != run.names.names.end();
}

// The stored form of every non-empty names entry, built once the
// collection is complete.
void build_stored_forms(ArchiveRun& run) {
    run.names.stored_forms.clear();
    for (std::size_t i = 0; i < run.names.names.size(); ++i) {
        const std::string& n = run.names.names[i];
        if (n.empty()) continue;
        std::string key;
        if (n.back() == DIR_ENTRY_MARK)
            key = stored_name_for(*run.settings, n.substr(0, n.size() - 1)) + DIR_ENTRY_MARK;
        else
            key = stored_name_for(*run.settings, n);
        run.names.stored_forms[key].push_back(i + 1);
    }
    run.names.stored_forms_built = true;
}

}  // namespace

const std::string& source_of(ArchiveRun& run, std::size_t k) {
    return k <= run.names.sources.size() ? run.names.sources[k - 1] : run.names.names[k - 1];
}

bool add_name(ArchiveRun& run, const std::string& name, const char* suffix) {
    if (!name.empty() && name[0] == '@') return read_pattern_list(run, name.substr(1), feed_name);
    std::string entry = name + suffix;
    if (is_listed(run, entry)) return true;  // the first occurrence keeps its place
    run.names.name_index.insert_or_assign(entry, run.names.names.size());
    run.names.indexed_names = run.names.names.size() + 1;
    run.names.names.push_back(std::move(entry));
    run.names.name_count = run.names.names.size();
    run.names.stored_forms_built = false;
    return true;
}

bool add_skip_pattern(ArchiveRun& run, const char* pattern) {
    return add_skip(run, pattern, dos::cp437_to_utf8(pattern));
}

void scan_pattern(ArchiveRun& run, const std::string& pattern) {
    if (!pattern.empty() && pattern[0] == '@') {
        read_pattern_list(run, pattern.substr(1), feed_scan);
        return;
    }
    const bool named = !has_wildcard(pattern);
    if (named && take_named(run, pattern)) return;
    const std::string prefix = pattern_prefix(pattern);
    const std::size_t taken = run.settings->keep_host_attributes
                                  ? search_host_tree(run, prefix, host_prefix_of(prefix), pattern.substr(prefix.size()))
                                  : search_files(run, prefix, pattern.substr(prefix.size()));
    if (named && taken == 0) {  // a file named with subdirectories, found nowhere
        write_err(cant_open_line(upper(pattern), pattern, NOT_FOUND_BELOW));
        error_count += 1;
    }
}
namespace {

bool has_control(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F; });
}

// Whether an argument names a host file that its DOS form cannot: that
// form holds wildcards only for characters that code page 437 lacks (as
// typed it has none), or control characters, which no DOS name holds (a
// name read from a list ended by NUL bytes may hold a line end), or a
// backslash that the host file's own name holds. Never a list file.
bool typed_exactly(const std::string& arg, const std::string& host_arg) {
    if (has_wildcard(host_arg) || host_arg.empty() || host_arg[0] == '@') return false;
    if (has_wildcard(arg) || has_control(arg)) return true;
    // A backslash in the name of a host file that stands as typed is part
    // of that name: its DOS form would read it as a separator.
    dos::HostStat st;
    return host_arg.find('\\') != std::string::npos && dos::host_stat(host_arg, st) &&
           st.kind != dos::HostFileKind::missing;
}

// Keeping host attributes, an argument typed with characters that have no
// code page 437 form: its DOS form holds a '?' for each, which would select
// other names as a wildcard. When the argument as typed names a host file
// (or directory) exactly, that is taken, under the DOS form of its name.
bool take_exact_argument(ArchiveRun& run, const std::string& arg, const std::string& typed) {
    const RunSettings& s = *run.settings;
    if (!typed_exactly(arg, typed)) return false;
    // A backslash separates, as in every DOS name, unless a host file's
    // name holds it.
    std::string host = typed;
    dos::HostStat st;
    if (!dos::host_stat(host, st)) {
        std::replace(host.begin(), host.end(), '\\', '/');
        dos::host_stat(host, st);
    }
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::string dos_path;
    for (std::size_t at = 0; at <= host.size();) {
        std::size_t end = host.find('/', at);
        if (end == std::string::npos) end = host.size();
        if (at > 0) dos_path += s.path_separator;
        dos_path += dos::dos_name_with_substitutes(host.substr(at, end - at).c_str());
        at = end + 1;
    }
    if (!s.include_subdirs || st.kind == dos::HostFileKind::directory) {
        take_named_host(run, dos_path, dos_path, host);  // a missing file is reported when it is opened
        return true;
    }
    // With subdirectories, a file name is looked for in every directory.
    const std::size_t cut = host.rfind('/');
    const std::string host_prefix = cut == std::string::npos ? "" : host.substr(0, cut + 1);
    const std::string name = host.substr(host_prefix.size());
    const std::string dos_prefix = dos_path.substr(0, dos::base_name_start(dos_path));
    if (search_host_tree(run, dos_prefix, host_prefix, "*.*", &name) == 0) {
        write_err(cant_open_line(dos_path, arg_shown(typed), NOT_FOUND_BELOW));
        error_count += 1;
    }
    return true;
}

}  // namespace

void collect_patterns(ArchiveRun& run, bool search, int argc, char** argv,
                      const std::vector<std::string>* host_arguments) {
    const RunSettings& s = *run.settings;
    run.names.name_count = 0;
    bool seen = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty()) continue;
        seen = true;
        const bool exact_host = search && s.keep_host_attributes && host_arguments &&
                                static_cast<std::size_t>(i) < host_arguments->size();
        if (exact_host && take_exact_argument(run, arg, (*host_arguments)[static_cast<std::size_t>(i)])) continue;
        if (has_wildcard(arg)) run.note_wildcard();
        if (search) {
            scan_pattern(run, arg);
            continue;
        }
        const std::size_t entry = run.names.names.size();
        add_name(run, arg, "");  // a list that cannot be opened is reported and selects nothing
        const std::string typed = host_arguments && static_cast<std::size_t>(i) < host_arguments->size()
                                      ? (*host_arguments)[static_cast<std::size_t>(i)]
                                      : dos::cp437_to_utf8(arg.c_str());
        if (run.names.names.size() > entry) note_exact_name(run, run.names.exact_names, entry, arg, typed);
    }
    run.names.patterns_given = seen;
    if (!search) return;
    if (run.names.name_count == 0 && !seen && !s.volume_label) {
        run.note_wildcard();
        scan_pattern(run, "*.*");
    }
    run.names.skip_patterns_active = false;
}

bool match_pattern(const RunSettings& s, const char* pattern, const char* name) {
    const char sep = s.path_separator;
    const char* p = pattern;
    if (s.path_mode == 1) {
        if (const char* cut = std::strchr(p, sep)) p = cut + 1;
    } else if (s.path_mode == 3) {
        if (const char* cut = std::strrchr(p, sep)) p = cut + 1;
    }
    if (const char* last = std::strrchr(p, sep)) {
        const std::size_t dir_length = static_cast<std::size_t>(last - p) + 1;
        if (std::strncmp(p, name, dir_length) != 0) return false;
        name += dir_length;
        p = last + 1;
    }
    if (const char* last = std::strrchr(name, sep)) name = last + 1;
    return dos::match_wildcards(p, name);
}

bool passes_filters(ArchiveRun& run, const std::string& prefix, const dos::FindResult& found) {
    return passes_filters_at(run, prefix, found, nullptr, {});
}

void learn_exact_paths(ArchiveRun& run) {
    NameTable& names = run.names;
    if (names.exact_paths_read || !run.archive) return;
    names.exact_paths_read = true;
    if (!wants_exact_paths(names.exact_names) && !wants_exact_paths(names.exact_skips)) return;
    dos::File& archive = *run.archive;
    // Whether the archive holds the name exactly is known only from all
    // of it, before the walk: a stream is read once.
    if (archive.is_stream())
        fatal_error(ERR_CANT_READ_ARCHIVE,
                    (run.archive_name + ": a name that matches an entry only without regard to case needs a second "
                                        "pass over the archive; save the stream to a file first").c_str());
    // What the walk knows of the current entry comes back as it was.
    const FileHeader header = run.header;
    const std::optional<HostAttributes> block = run.host.current;
    const std::optional<std::string> foreign_path = run.host.foreign_path;
    const std::uint64_t back = archive.tell();
    StopExactPass faults;
    RecordOptions options = run.record_options;
    options.faults = &faults;
    // The entry's path and each directory above it.
    const auto note = [&](std::map<std::size_t, NameTable::ExactName>& table, const std::string& path) {
        for (auto& [index, exact] : table) {
            if (exact.alone) continue;
            for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
                if (matches_exact_name(*run.settings, path.substr(0, cut), exact.typed))
                    exact.exact_paths.insert(folded(path.substr(0, cut)));
            if (matches_exact_name(*run.settings, path, exact.typed)) exact.exact_paths.insert(folded(path));
        }
    };
    try {
        if (!archive.seek(run.first_record_offset)) throw ExactPassStopped{};
        for (;;) {
            const int type = read_record_header(archive, run.header, options);
            if (type == BLOCK_END) break;
            if (type < FILE_HEADER_MIN) {
                skip_block(archive, options);
                continue;
            }
            look_for_host_block_of_entry(run);
            if (run.host.current) {
                note(names.exact_names, run.host.current->path);
                note(names.exact_skips, run.host.current->path);
            }
            if (!archive.skip(run.header.packed_size)) break;
        }
    } catch (const ExactPassStopped&) {
    }
    run.header = header;
    run.host.current = block;
    run.host.foreign_path = foreign_path;
    require_input(archive.seek(back), ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
}

std::size_t find_matching_pattern(ArchiveRun& run, const FileHeader& entry) {
    const RunSettings& s = *run.settings;
    const bool updating = run.command->adds_files;
    const dos::DosDateTime when{entry.dos_time, entry.dos_date};
    for (std::size_t i = 0; i < run.names.names.size(); ++i) {
        const std::string& n = run.names.names[i];
        if (n.empty() || !selects_entry(run, n, exact_name_of(run.names.exact_names, i), entry)) continue;
        if (updating) return i + 1;
        if (s.date_after.given && earlier(when, s.date_after.when)) continue;
        if (s.date_before.given && earlier(s.date_before.when, when)) continue;
        return i + 1;
    }
    return 0;
}

bool is_skipped(ArchiveRun& run, const FileHeader& entry) {
    if (!run.names.skip_patterns_active) return false;
    const RunSettings& s = *run.settings;
    for (std::size_t i = 0; i < run.names.skip_patterns.size(); ++i) {
        const std::string& skip = run.names.skip_patterns[i];
        if (!skip.empty() && selects_entry(run, skip, exact_name_of(run.names.exact_skips, i), entry)) return true;
    }
    // A pattern that matches a directory above the entry leaves it out
    // too, as it leaves that directory out of a search. With its exact
    // host path, the directories are the host's, component for component.
    const std::string name = entry.stored_name;
    const std::string* host = run.host.current ? &run.host.current->path : nullptr;
    if (host && std::count(name.begin(), name.end(), s.path_separator) != std::count(host->begin(), host->end(), '/'))
        host = nullptr;
    std::size_t host_cut = 0;
    for (std::size_t cut = name.find(s.path_separator); cut != std::string::npos;
         cut = name.find(s.path_separator, cut + 1)) {
        if (host) host_cut = host->find('/', host_cut + (host_cut ? 1 : 0));
        const std::string directory = name.substr(0, cut);
        const std::string host_directory = host ? host->substr(0, host_cut) : std::string();
        // The root of a full path and a drive are no directories of it.
        if (cut == 0 || (cut == 2 && name[1] == ':')) continue;
        for (std::size_t i = 0; i < run.names.skip_patterns.size(); ++i) {
            const std::string& skip = run.names.skip_patterns[i];
            const NameTable::ExactName* exact = exact_name_of(run.names.exact_skips, i);
            if (skip.empty() || !skips_directories(run, i)) continue;
            const bool skipped = selects(s, skip, exact, directory.c_str(), host ? &host_directory : nullptr, [&] {
                learn_exact_paths(run);
                return exact->exact_paths.count(folded(host ? host_directory : directory)) != 0;
            });
            if (skipped) return true;
        }
    }
    return false;
}

std::size_t find_same_file(ArchiveRun& run, const char* stored_name) {
    if (!run.names.stored_forms_built) build_stored_forms(run);
    const auto it = run.names.stored_forms.find(stored_name);
    if (it == run.names.stored_forms.end()) return 0;
    for (std::size_t k : it->second)
        if (!run.names.names[k - 1].empty()) return k;
    return 0;
}

namespace {

void build_host_forms(ArchiveRun& run) {
    if (!run.names.host_forms.empty()) return;
    for (std::size_t i = 0; i < run.names.names.size(); ++i) {
        const std::string& n = run.names.names[i];
        if (n.empty()) continue;
        const bool directory = n.back() == DIR_ENTRY_MARK;
        const std::string form = host_stored_name_for(*run.settings, run.names.sources[i]);
        run.names.host_forms[form + (directory ? DIR_ENTRY_SUFFIX : "")].push_back(i + 1);
    }
}

// Whether a names entry not yet dealt with is stored under this host
// form and its file stands on disk now, changed after the old entry was
// stored (a file, unless any kind will do): a name typed for a file that
// is missing, or a file older than the entry, proves nothing.
bool replaces_on_disk(const ArchiveRun& run, std::size_t k, const HostAttributes& old, bool any_kind) {
    if (run.names.names[k - 1].empty()) return false;
    dos::HostStat st;
    if (!dos::host_stat(run.names.sources[k - 1], st) || st.kind == dos::HostFileKind::missing) return false;
    if (!any_kind && st.kind == dos::HostFileKind::directory) return false;
    return st.seconds != old.seconds ? st.seconds > old.seconds : st.nanoseconds > old.nanoseconds;
}

bool replaced_by_form(const ArchiveRun& run, const std::string& form, const HostAttributes& old,
                      bool any_kind = false) {
    const auto it = run.names.host_forms.find(form);
    if (it == run.names.host_forms.end()) return false;
    for (std::size_t k : it->second)
        if (replaces_on_disk(run, k, old, any_kind)) return true;
    return false;
}

}  // namespace

bool host_entry_replaced_in_kind(ArchiveRun& run, const HostAttributes& old) {
    const std::string& path = old.path;
    if (path.empty() || !old.has_time) return false;
    build_host_forms(run);
    // A file of the run at one of the path's leading directories.
    for (std::size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 1))
        if (i > 0 && replaced_by_form(run, path.substr(0, i), old)) return true;
    // A directory stored again at its own path stands; a file there does not.
    if (old.kind == HostKind::directory) return replaced_by_form(run, path, old);
    // A file of the run below it, or a directory stored at its path.
    if (replaced_by_form(run, path + DIR_ENTRY_SUFFIX, old, true)) return true;
    const std::string below = path + '/';
    for (auto it = run.names.host_forms.lower_bound(below);
         it != run.names.host_forms.end() && it->first.compare(0, below.size(), below) == 0; ++it)
        for (std::size_t k : it->second)
            if (replaces_on_disk(run, k, old, true)) return true;
    return false;
}

std::size_t find_same_host_file(ArchiveRun& run, const std::string& host_stored) {
    build_host_forms(run);
    const auto it = run.names.host_forms.find(host_stored);
    if (it != run.names.host_forms.end())
        for (std::size_t k : it->second)
            if (!run.names.names[k - 1].empty()) return k;
    // A path in the older form of its archive: the file whose path it is.
    if (run.settings->path_mode != 2) return 0;
    if (run.names.older_host_forms.empty())
        for (const auto& [form, entries] : run.names.host_forms)
            run.names.older_host_forms[older_exact_path_key(form)].push_back(form);
    const auto older = run.names.older_host_forms.find(older_exact_path_key(host_stored));
    if (older == run.names.older_host_forms.end()) return 0;
    for (const std::string& form : older->second) {
        if (!is_older_exact_path(host_stored, form)) continue;
        for (std::size_t k : run.names.host_forms[form])
            if (!run.names.names[k - 1].empty()) return k;
    }
    return 0;
}

void append_added_list(const std::string& name, const std::string& source) {
    const std::string record = name + NAME_END + source + NAME_END;
    dos::File& list = added_list_stream();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    if (list.write(bytes, record.size()) != record.size())
        fatal_error(ERR_CANT_WRITE_TEMP, added_list_path().c_str());
}

bool read_added_list(std::string& name, std::string& source) {
    dos::File& list = added_list_stream();
    const auto read_text = [&list](std::string& text) {
        text.clear();
        int c = list.read_byte();
        if (c < 0) return false;
        for (; c > 0; c = list.read_byte()) text.push_back(static_cast<char>(c));
        return c == 0;
    };
    return read_text(name) && read_text(source);
}

void report_left_out_count(const ArchiveRun& run) {
    if (!run.settings->keep_host_attributes) {
        const std::string line = dos_view_losses_line(run.dos_view_losses);
        if (!line.empty()) dos::write_stderr(line.data(), line.size());
        return;
    }
    const std::size_t n = run.names.left_out_reported.size();
    if (n == 0) return;
    const std::string text = std::to_string(n) + (n == 1 ? " link or special file" : " links or special files") +
                             " not stored (named above)\n";
    dos::write_stderr(text.data(), text.size());
}

void capture_volume_label(ArchiveRun& run) {
    const RunSettings& s = *run.settings;
    const std::string drive = s.volume_drive == '@' ? "current drive" : std::string(1, s.volume_drive) + ":";
    std::string label;
    dos::DosDateTime when;
    std::uint32_t serial = 0;
    // Only the one drive C: exists; another drive letter has no label to read.
    const bool one_drive = s.volume_drive == '@' || s.volume_drive == 'C' || s.volume_drive == 'c';
    const bool found = one_drive && dos::volume_label(label, when, serial);
    require_input(found, ERR_CANT_OPEN_SOURCE, drive.c_str());
    VolumeLabelRecord record;
    record.dos_time = when.time;
    record.dos_date = when.date;
    record.attributes = dos::ATTR_VOLUME_LABEL;
    record.serial = serial;
    record.label = label;
    require_temp_write(write_block(*run.temp, make_volume_label_block(record)));
}
