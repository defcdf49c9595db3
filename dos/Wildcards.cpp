// The DOS wildcard rule shared by directory search and entry selection,
// and the console warning for a host name that has no DOS form.
//
// Relies on nothing but the console device. Patterns and names come from
// the command line, directories and archives (untrusted); they are only
// compared, and a name shown is masked for the console first.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"

namespace dos {

void warn_unnamed(const std::string& dos_dir, const char* host_name) {
    // From the start of the line: the text is longer than any transient
    // status ("Scanning...") it replaces.
    std::string text = "\rSkipping " + host_text_for_display((cp437_to_utf8(dos_dir.c_str()) + host_name).c_str()) +
                       ": name cannot be written as a DOS name (code page 437)\r\n";
    console_put(text.data(), text.size());
}

namespace {

// The DOS walk over one pattern and one name (see match_wildcards).
bool match_dos_walk(const char* p, const char* n) {
    for (;;) {
        if (*p == '*') {
            while (*n && *n != '.') ++n;
            while (*p && *p != '.') ++p;
        } else if (*p == '?') {
            ++p;
            if (*n && *n != '.') ++n;
        } else if (*p == *n) {
            if (!*p) return true;
            ++p;
            ++n;
        } else if (*p == '.') {
            ++p;
        } else {
            return false;
        }
    }
}

// The base name of a name with several points: '*' takes any run of
// characters, points included, and '?' one character of any kind, or none
// at the end (as it takes none at a point in a DOS name). One row of a
// table of prefix matches at a time.
bool match_base(std::string_view pattern, std::string_view name) {
    std::vector<char> row(name.size() + 1, 0), next(name.size() + 1, 0);
    row[0] = 1;
    for (const char p : pattern) {
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (p == '*') {
                next[j] = row[j] || (j > 0 && next[j - 1]);
            } else if (p == '?') {
                next[j] = (j > 0 && row[j - 1]) || (j == name.size() && row[j]);
            } else {
                next[j] = j > 0 && row[j - 1] && name[j - 1] == p;
            }
        }
        row.swap(next);
    }
    return row[name.size()] != 0;
}

}  // namespace

bool match_wildcards(const char* pattern, const char* name) {
    const std::string_view n(name);
    const std::size_t name_point = n.rfind('.');
    const bool dot_entry = n == "." || n == "..";
    if (name_point == std::string_view::npos || n.find('.') == name_point || dot_entry)
        return match_dos_walk(pattern, name);
    // Several points: base and extension are matched apart, the pattern
    // split at its own last point (none: the extension must be empty).
    const std::string_view p(pattern);
    const std::size_t pattern_point = p.rfind('.');
    const std::string_view p_base = p.substr(0, pattern_point);
    const std::string p_ext(pattern_point == std::string_view::npos ? "" : p.substr(pattern_point + 1));
    const std::string n_ext(n.substr(name_point + 1));
    return match_base(p_base, n.substr(0, name_point)) && match_dos_walk(p_ext.c_str(), n_ext.c_str());
}

}  // namespace dos
