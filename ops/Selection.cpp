// File selection: collects the names of a run from the command line, list
// files and directory searches, and decides which archive entries a command
// acts on. Relies on dos/Dos.h (search, files, match_wildcards), the console
// for messages, RunSettings for the filters and ops/AddFile.h for the form
// in which a found file would be stored. Untrusted: every pattern and list-file
// line, and the stored names matched against them.
#include "ops/Selection.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "ops/RunSettings.h"
#include "console/Console.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "dos/HostFiles.h"
#include "dos/PathNames.h"
#include "ops/AddFile.h"
#include "ops/Commands.h"
#include "ops/Driver.h"
#include "ops/TempFiles.h"

namespace {

// A list file may name further list files; nesting deeper than this is
// taken for a cycle through differently spelt names and cut off. Deep
// enough for any real use, shallow enough to stop a loop at once.
constexpr int LIST_NESTING_LIMIT = 16;

using PatternFeed = bool (*)(ArchiveRun&, const std::string&);

constexpr char DIR_ENTRY_SUFFIX[] = {DIR_ENTRY_MARK, '\0'};

bool read_pattern_list(ArchiveRun& run, const std::string& list_name, PatternFeed feed);
void index_names(ArchiveRun& run);
void report_not_stored(const std::string& pattern, const char* why);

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
    if (is_run_file(upper(shown))) return;
    if (run.settings->list_file_mode) {
        run.names.name_count += 1;
        append_added_list(source + suffix);
        return;
    }
    add_found(run, shown, source, suffix);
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
    std::vector<Found> files, subdirs;
    std::vector<std::string> names;
    dos::host_directory_names(host_prefix.empty() ? "." : host_prefix, names);
    for (const std::string& name : names) {
        Found f{dos::dos_name_with_substitutes(name.c_str()), name, {}};
        if (!dos::host_stat(host_prefix + name, f.st)) continue;
        if (f.st.kind == dos::HostFileKind::directory) subdirs.push_back(std::move(f));
        else if (f.st.kind == dos::HostFileKind::regular || f.st.kind == dos::HostFileKind::symlink)
            files.push_back(std::move(f));
    }
    const auto by_dos_name = [](const Found& a, const Found& b) {
        return a.dos_name != b.dos_name ? a.dos_name < b.dos_name : a.host_name < b.host_name;
    };
    std::sort(files.begin(), files.end(), by_dos_name);
    std::sort(subdirs.begin(), subdirs.end(), by_dos_name);
    if (!s.include_subdirs) subdirs.clear();
    if (s.store_directories)
        for (const Found& d : subdirs) {
            const std::string dos_path = dos_prefix + d.dos_name;
            take(run, host_prefix + d.host_name, DIR_ENTRY_SUFFIX, &dos_path);
        }
    std::size_t taken = 0;
    const std::string upper_pattern = upper(pattern);
    for (const Found& f : files) {
        dos::FindResult r;
        r.attributes = f.st.attributes;
        r.when = f.st.when;
        r.name = f.dos_name;
        const bool selected =
            exact_name ? f.host_name == *exact_name : dos::match_wildcards(upper_pattern.c_str(), f.dos_name.c_str());
        if (!selected || !passes_filters(run, dos_prefix, r)) continue;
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
// files are not archived. directories: only the subdirectories among them.
void report_unnamed(ArchiveRun& run, const dos::DirectorySearch& search, const std::string& prefix, bool directories) {
    for (const dos::DirectorySearch::Unnamed& u : search.unnamed()) {
        if (directories && !u.directory) continue;
        if (!run.names.unnamed_reported.insert(upper(prefix) + '\n' + u.host_name).second) continue;
        dos::warn_unnamed(prefix, u.host_name.c_str());
        error_count += 1;
    }
}

bool is_subdirectory(const dos::FindResult& r) {
    return (r.attributes & dos::ATTR_DIRECTORY) && r.name != "." && r.name != "..";
}

// Every subdirectory directly under prefix, in search order, as the host
// names it.
std::vector<std::string> subdirectories(ArchiveRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    dos::DirectorySearch search(false);
    dos::FindResult r;
    for (bool ok = search.first((prefix + "*.*").c_str(), ALL_ENTRIES, r); ok; ok = search.next(r))
        if (is_subdirectory(r)) found.push_back(r.exact_name);
    report_unnamed(run, search, prefix, true);
    return found;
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
    return taken;
}

// The files under prefix that pattern selects, with subdirectories as the
// run asks; the number of files taken.
std::size_t search_files(ArchiveRun& run, const std::string& prefix, const std::string& pattern) {
    const RunSettings& s = *run.settings;
    const std::vector<std::string> subdirs =
        s.include_subdirs ? subdirectories(run, prefix) : std::vector<std::string>{};
    if (s.store_directories)
        for (const std::string& d : subdirs) take(run, prefix + d, DIR_ENTRY_SUFFIX);
    std::size_t taken = take_matching_files(run, prefix + pattern, prefix);
    for (const std::string& d : subdirs) taken += search_files(run, prefix + d + s.path_separator, pattern);
    return taken;
}

void report_not_stored(const std::string& pattern, const char* why) {
    write_err("ADD: Can't store " + upper(pattern) + ": " + why + "!\n");
    error_count += 1;
}

// A pattern without wildcards, which names one file or directory: true when
// it was dealt with here, false when (with subdirectories) it is to be
// searched for in every directory. A directory stands for its files (its
// tree with subdirectories); a FIFO, socket or device is refused at once,
// without being opened.
bool take_named(ArchiveRun& run, const std::string& pattern) {
    const RunSettings& s = *run.settings;
    std::string path = pattern;
    while (path.size() > 1 && is_separator(path.back()) && path[path.size() - 2] != ':') path.pop_back();
    if (s.keep_host_attributes) return take_named_host(run, pattern, path);
    const dos::FileKind kind = dos::file_kind(path.c_str());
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


bool feed_scan(ArchiveRun& run, const std::string& pattern) {
    scan_pattern(run, pattern);
    return true;
}
bool feed_name(ArchiveRun& run, const std::string& name) {
    if (has_wildcard(name)) run.note_wildcard();
    return add_name(run, name, "");
}
bool feed_skip(ArchiveRun& run, const std::string& pattern) { return add_skip_pattern(run, pattern.c_str()); }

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

// Feeds every line of a list file to feed. False when the list cannot be
// opened or feed refused a line.
bool read_pattern_list(ArchiveRun& run, const std::string& list_name, PatternFeed feed) {
    if (!may_open_list(run, list_name)) return true;
    dos::File list;
    if (!list.open(list_name.c_str(), dos::File::Mode::read)) {
        const std::string& why = list.open_failure();
        write_err("Can't open list file " + list_name + "!" + (why.empty() ? "" : " (" + why + ")") + "\n");
        error_count += 1;
        return false;
    }
    std::string upper = list_name;
    upper_case_name(upper.data());
    run.names.open_lists.push_back(upper);
    bool result = true;
    std::string line;
    while (result && read_text_line(list, line)) {
        if (line.empty()) continue;
        result = feed(run, line);
    }
    run.names.open_lists.pop_back();
    return result;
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
    if (pattern[0] == '@') return read_pattern_list(run, pattern + 1, feed_skip);
    run.names.skip_patterns.emplace_back(pattern);
    run.names.skip_patterns_active = true;
    return true;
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
// Whether an argument's DOS form holds wildcards only for characters that
// code page 437 lacks: as typed it has none (and is no list file).
bool typed_exactly(const std::string& arg, const std::string& host_arg) {
    return has_wildcard(arg) && !has_wildcard(host_arg) && !host_arg.empty() && host_arg[0] != '@';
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
        const std::string* typed = s.keep_host_attributes && host_arguments &&
                                           static_cast<std::size_t>(i) < host_arguments->size()
                                       ? &(*host_arguments)[static_cast<std::size_t>(i)]
                                       : nullptr;
        if (typed && run.names.names.size() > entry && typed_exactly(arg, *typed))
            run.names.exact_patterns.emplace(entry, *typed);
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
    const RunSettings& s = *run.settings;
    const bool archive_bit = (found.attributes & dos::ATTR_ARCHIVE) != 0;
    if (s.archive_bit_filter == ArchiveBitFilter::only_set && !archive_bit) return false;
    if (s.archive_bit_filter == ArchiveBitFilter::only_clear && archive_bit) return false;
    if (s.date_after.given && earlier(found.when, s.date_after.when)) return false;
    if (s.date_before.given && earlier(s.date_before.when, found.when)) return false;
    if (run.names.skip_patterns_active) {
        std::string candidate = prefix + found.name;
        upper_case_name(candidate.data());
        for (const std::string& skip : run.names.skip_patterns)
            if (match_pattern(*run.settings, skip.c_str(), candidate.c_str())) return false;
    }
    return true;
}

// An exact host name typed for a names entry against the current entry's
// host block: the whole path when it has a directory part, else the final
// name. An entry without a block has no exact name to match.
// A backslash typed separates too, unless the name holds it.
bool matches_exact_path(const std::string& path, const std::string& typed) {
    if (typed.find('/') != std::string::npos) return path == typed;
    const std::size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, typed) == 0;
}

bool matches_exact_name(const ArchiveRun& run, const std::string& typed) {
    if (!run.host.current) return false;
    const std::string& path = run.host.current->path;
    if (matches_exact_path(path, typed)) return true;
    std::string separated = typed;
    std::replace(separated.begin(), separated.end(), '\\', '/');
    return separated != typed && matches_exact_path(path, separated);
}

std::size_t find_matching_pattern(ArchiveRun& run, const FileHeader& entry) {
    const RunSettings& s = *run.settings;
    const bool updating = (run.command ? *run.command : command_row(s.command)).adds_files;
    const dos::DosDateTime when{entry.dos_time, entry.dos_date};
    for (std::size_t i = 0; i < run.names.names.size(); ++i) {
        const std::string& n = run.names.names[i];
        if (n.empty()) continue;
        const auto exact = run.names.exact_patterns.find(i);
        if (exact != run.names.exact_patterns.end() ? !matches_exact_name(run, exact->second)
                                                    : !match_pattern(*run.settings, n.c_str(), entry.stored_name))
            continue;
        if (updating) return i + 1;
        if (s.date_after.given && earlier(when, s.date_after.when)) continue;
        if (s.date_before.given && earlier(s.date_before.when, when)) continue;
        return i + 1;
    }
    return 0;
}

bool is_skipped(ArchiveRun& run, const FileHeader& entry) {
    if (!run.names.skip_patterns_active) return false;
    for (const std::string& skip : run.names.skip_patterns)
        if (!skip.empty() && match_pattern(*run.settings, skip.c_str(), entry.stored_name)) return true;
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

std::size_t find_same_host_file(ArchiveRun& run, const std::string& host_stored) {
    if (run.names.host_forms.empty()) {
        for (std::size_t i = 0; i < run.names.names.size(); ++i) {
            const std::string& n = run.names.names[i];
            if (n.empty()) continue;
            const bool directory = n.back() == DIR_ENTRY_MARK;
            const std::string form = host_stored_name_for(*run.settings, run.names.sources[i]);
            run.names.host_forms[form + (directory ? DIR_ENTRY_SUFFIX : "")].push_back(i + 1);
        }
    }
    const auto it = run.names.host_forms.find(host_stored);
    if (it == run.names.host_forms.end()) return 0;
    for (std::size_t k : it->second)
        if (!run.names.names[k - 1].empty()) return k;
    return 0;
}

bool read_text_line(dos::File& file, std::string& line) {
    constexpr int TEXT_END = 0x1A;  // Ctrl-Z ends a DOS text file
    line.clear();
    int c = file.read_byte();
    if (c < 0 || c == TEXT_END) return false;
    while (c >= 0 && c != '\n' && c != TEXT_END) {
        line.push_back(static_cast<char>(c));
        c = file.read_byte();
    }
    if (c == TEXT_END) file.seek(file.length());  // nothing after it is text
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void append_added_list(std::string name) {
    name.push_back('\n');
    dos::File& list = added_list_stream();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    if (list.write(bytes, name.size()) != name.size())
        fatal_error(ERR_CANT_WRITE_TEMP, added_list_path().c_str());
}

bool read_added_list(std::string& line) { return read_text_line(added_list_stream(), line); }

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
