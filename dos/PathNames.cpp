// The path helpers on DOS names (see PathNames.h).
#include "dos/PathNames.h"

#include <vector>

#include "dos/Dos.h"

namespace dos {

std::size_t base_name_start(const std::string& name) {
    // Scanning back from the end makes the last separator win: "C:\A\B.TXT" gives 5, and a path
    // ending in a separator gives its size, an empty base name.
    for (std::size_t i = name.size(); i > 0; --i)
        if (is_separator(name[i - 1])) return i;
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? 0 : colon + 1;
}

std::string with_extension_case(const std::string& typed, const char* upper_extension) {
    std::string extension = upper_extension;
    // A name without any letters, such as "123", also counts as lower case.
    if (typed.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
        for (char& c : extension) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return extension;
}

bool make_full_path(const std::string& path, char sep, std::string& full) {
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        if (path[0] != 'C' && path[0] != 'c') return false;  // the one drive
        rest = path.substr(2);
    }
    // "C:X" lands here too and is taken from the current directory; doubled separators, as from an
    // empty cwd, vanish in the split below.
    if (rest.empty() || rest[0] != sep) {
        std::string cwd;
        if (!current_directory(cwd, sep)) return false;
        rest = std::string(1, sep) + cwd + sep + rest;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(sep, start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (part == "..") {
            // At the root ".." has nothing to remove and is dropped, so "\..\A" becomes "C:\A".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    full = "C:";
    for (const std::string& part : parts) full += sep + part;
    // The root alone keeps a trailing separator, since a bare "C:" would read as a relative path.
    if (parts.empty()) full += sep;
    return true;
}

}  // namespace dos
