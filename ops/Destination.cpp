// take_directory_destination (see Destination.h), and the hint for a last
// argument that names nothing at all. The archive's records
// are read from the first to the end marker, or to the first entry the
// argument selects, and the archive is put back at its first record.
#include "ops/Destination.h"

#include <algorithm>
#include <string>

#include "console/Console.h"
#include "console/Country.h"
#include "ops/RunSettings.h"
#include "ops/Selection.h"

namespace {

bool selects_an_entry(ArchiveRun& run, const std::string& pattern) {
    dos::File& archive = *run.archive;
    FileHeader header;
    bool selects = false;
    while (!selects && !archive.at_end()) {
        const int type = read_record_header(archive, header, run.record_options);
        if (type == BLOCK_END) break;
        if (type < FILE_HEADER_MIN) {
            skip_block(archive, run.record_options);
            continue;
        }
        selects = match_pattern(*run.settings, pattern.c_str(), header.stored_name);
        skip_entry_data(archive, header, run.record_options);
    }
    archive.seek(run.first_record_offset);
    return selects;
}

}  // namespace

void take_directory_destination(ArchiveRun& run, int argc, char** argv) {
    const RunSettings& s = *run.settings;
    if (!run.archive || !run.state || !run.dest_dir(s).empty()) return;
    int last = argc - 1;
    while (last >= 2 && argv[last][0] == '\0') --last;
    if (last < 2) return;
    const std::string arg = argv[last];
    if (arg[0] == '@' || arg.find_first_of("*?") != std::string::npos) return;
    const bool directory = dos::is_directory(arg.c_str());
    if (!directory && dos::exists(arg.c_str())) return;
    std::string pattern = arg;
    upper_case_name(pattern.data());
    // A stream is read once: a directory named last is where files go,
    // whatever entries it might have selected.
    if (run.archive->is_stream() && !directory) return;
    if (!run.archive->is_stream() && selects_an_entry(run, pattern)) return;
    if (!directory) {
        // Most likely meant as a folder to extract into, which is made
        // only when its name ends in the separator.
        console_write(("No entry matches " + arg + "; to extract into a new folder, write " + arg +
                       s.path_separator + "\n").c_str());
        return;
    }

    std::string& dest_dir = run.state->directory_destination;
    dest_dir = arg;
    if (dest_dir.back() != s.path_separator && dest_dir.back() != s.foreign_separator)
        dest_dir += s.path_separator;
    argv[last][0] = '\0';
    NameTable& table = run.names;
    const auto at = std::find(table.names.begin(), table.names.end(), pattern);
    if (at != table.names.end()) {
        table.names.erase(at);
        table.name_count -= 1;
    }
    bool other_patterns = false;
    for (int i = 2; i < argc; ++i) other_patterns = other_patterns || argv[i][0] != '\0';
    if (!other_patterns) {
        // The directory was the only argument: the whole archive, as
        // without arguments.
        table.names.assign(1, "*.*");
        table.name_count = 1;
        table.patterns_given = false;
        run.note_wildcard();
    }
}
