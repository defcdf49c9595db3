// The line that ends an adding run without host attributes, from the
// counts of what it left out (ops/DosViewLosses.h). Relies on the
// standard library alone; its input is the run's own counts.
#include "ops/DosViewLosses.h"

#include <vector>

namespace {

// "1 file loses its Linux mode" or "2 files lose their Linux modes".
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

}  // namespace

std::string dos_view_losses_line(const DosViewLosses& l) {
    std::vector<std::string> kept_by_k;
    if (l.modes) kept_by_k.push_back(counted(l.modes, "file loses its Linux mode", "files lose their Linux modes"));
    if (l.directory_modes)
        kept_by_k.push_back(
            counted(l.directory_modes, "directory loses its Linux mode", "directories lose their Linux modes"));
    if (l.links_left_out) kept_by_k.push_back(counted(l.links_left_out, "link is not stored", "links are not stored"));
    if (l.links_followed)
        kept_by_k.push_back(counted(l.links_followed, "link is stored as a file", "links are stored as files"));
    if (l.unnamed) kept_by_k.push_back(counted(l.unnamed, "name has no DOS form", "names have no DOS form"));
    if (l.collisions)
        kept_by_k.push_back(counted(l.collisions, "name collides with another", "names collide with others"));
    if (l.times)
        kept_by_k.push_back(counted(l.times, "file has a time outside 1980-2107", "files have times outside 1980-2107"));
    std::string line;
    if (!kept_by_k.empty()) line = joined(kept_by_k) + "; add -k to keep them";
    if (l.special_files) {
        if (!line.empty()) line += "; ";
        line += counted(l.special_files, "special file is not stored", "special files are not stored");
    }
    return line.empty() ? line : "vak: " + line + "\n";
}
