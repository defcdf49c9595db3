// Directory search (find first / find next) and the DOS wildcard rule.
// A search reads the whole directory at once and returns its entries in
// byte order of their upper-cased names, so that archives made from the
// same files are the same whatever order the file system keeps.
//
// Relies on directory reading, fstatat and the attribute rules of
// Attributes.cpp. Host names are untrusted: a name with no DOS form is
// passed over with a warning on the console, shown with its control
// characters masked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos/HostNames.h"

namespace dos {

struct DirectorySearch::State {
    std::vector<FindResult> found;  // sorted, taken from the front
    std::size_t next = 0;
};

namespace {

constexpr std::uint8_t MASKED_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

void warn_unnamed(const char* host_name) {
    // From the start of the line: the text is longer than any transient
    // status ("Scanning...") it replaces.
    std::string text = "\rSkipping " + host_text_for_display(host_name) +
                       ": name cannot be written as a DOS name (code page 437)\r\n";
    console_put(text.data(), text.size());
}

FindResult result_for(const std::string& name, std::uint8_t attributes, const struct stat& st) {
    FindResult r;
    r.name = name;
    r.attributes = attributes;
    r.when = detail::dos_time_from_host(st.st_mtim.tv_sec);
    bool file = !(attributes & ATTR_DIRECTORY);
    r.size = file ? static_cast<std::uint32_t>(
                        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu))
                  : 0;
    return r;
}

// One directory entry as a search result, or false when it is not to be
// reported: a link to a directory (nothing may descend through links),
// a dangling link, anything but a plain file or directory, or a name
// without a DOS form.
bool describe_entry(int dir_fd, const std::string& dir, const char* name, FindResult& out) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode) && (fstatat(dir_fd, name, &st, 0) != 0 || S_ISDIR(st.st_mode)))
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    std::string shown;
    if (!detail::dos_form_of_host_name(name, shown)) {
        warn_unnamed(name);
        return false;
    }
    std::string host = (dir == "/" ? "/" : dir + "/") + name;
    out = result_for(shown, detail::host_attributes(host, st), st);
    return true;
}

// A pattern of wildcards alone selects "." and ".." too, as on DOS,
// although the wildcard walk would not take "..".
bool selects(const std::string& pattern, const std::string& name, bool dot_entry) {
    if (dot_entry && pattern.find_first_not_of("*?.") == std::string::npos) return true;
    return match_wildcards(pattern.c_str(), name.c_str());
}

bool wanted(const FindResult& r, std::uint8_t mask) {
    return (r.attributes & MASKED_BITS & ~mask) == 0;
}

// Splits a search spec into its directory part (possibly empty) and the
// pattern (its last component).
void split_spec(const char* spec, std::string& dir, std::string& pattern) {
    const char* last = nullptr;
    for (const char* p = spec; *p; ++p)
        if (*p == '\\' || *p == '/' || (*p == ':' && p == spec + 1)) last = p;
    dir.assign(spec, last ? static_cast<std::size_t>(last - spec + 1) : 0);
    pattern.assign(last ? last + 1 : spec);
    for (char& c : pattern) c = static_cast<char>(detail::upper_dos_char(static_cast<std::uint8_t>(c)));
}

}  // namespace

DirectorySearch::DirectorySearch() : state_(new State) {}
DirectorySearch::~DirectorySearch() { delete state_; }

bool DirectorySearch::first(const char* spec, std::uint8_t attribute_mask, FindResult& out) {
    state_->found.clear();
    state_->next = 0;
    std::string dos_dir, pattern, host;
    split_spec(spec, dos_dir, pattern);
    if (!detail::host_path(dos_dir.empty() ? "." : dos_dir.c_str(), host)) return false;
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    struct stat self, top;
    bool root = stat(host.c_str(), &self) == 0 && stat("/", &top) == 0 &&
                self.st_dev == top.st_dev && self.st_ino == top.st_ino;
    FindResult r;
    while (const dirent* e = readdir(d)) {
        bool dot = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
        if (dot) {
            // DOS shows "." and ".." in subdirectories only, as plain directories.
            struct stat st;
            if (root || fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
            r = result_for(e->d_name, ATTR_DIRECTORY, st);
        } else if (!describe_entry(dirfd(d), host, e->d_name, r)) {
            continue;
        }
        if (wanted(r, attribute_mask) && selects(pattern, r.name, dot))
            state_->found.push_back(std::move(r));
    }
    closedir(d);
    std::sort(state_->found.begin(), state_->found.end(),
              [](const FindResult& a, const FindResult& b) { return a.name < b.name; });
    return next(out);
}

bool DirectorySearch::next(FindResult& out) {
    if (state_->next >= state_->found.size()) return false;
    out = std::move(state_->found[state_->next++]);
    return true;
}

bool match_wildcards(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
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

}  // namespace dos
