// Directory search (find first / find next) and the DOS wildcard rule.
// A search reads the whole directory at once and returns its entries in
// byte order of their upper-cased names, so that archives made from the
// same files are the same whatever order the file system keeps.
//
// Relies on directory reading, fstatat and the attribute rules of
// Attributes.cpp. Host names are untrusted: a name with no DOS form is
// passed over, with a warning on the console (its control characters
// masked) or, when the caller asks, handed to the caller to report.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos/HostNames.h"

namespace dos {

struct DirectorySearch::State {
    std::vector<FindResult> found;  // sorted, taken from the front
    std::size_t next = 0;
    bool warn_unnamed = true;
    std::vector<DirectorySearch::Unnamed> unnamed;
};

namespace {

constexpr std::uint8_t MASKED_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;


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

// What a directory entry is to a search.
enum class EntryKind { reported, passed_over, unnamed };

// One directory entry as a search result: passed over when it is a link
// to a directory (nothing may descend through links), a dangling link or
// anything but a plain file or directory; unnamed when it is one of those
// but its name has no DOS form.
EntryKind describe_entry(int dir_fd, const std::string& dir, const char* name, FindResult& out) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::passed_over;
    if (S_ISLNK(st.st_mode) && (fstatat(dir_fd, name, &st, 0) != 0 || S_ISDIR(st.st_mode)))
        return EntryKind::passed_over;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return EntryKind::passed_over;
    std::string shown;
    if (!detail::dos_form_of_host_name(name, shown)) {
        out.attributes = S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : 0;
        return EntryKind::unnamed;
    }
    std::string host = (dir == "/" ? "/" : dir + "/") + name;
    out = result_for(shown, detail::host_attributes(host, st), st);
    utf8_to_cp437(name, out.exact_name);
    return EntryKind::reported;
}

// The DOS name a host name would have if every character without a form
// were '?': what decides whether a pattern selects it.
std::string approximate_dos_form(const char* host_name) {
    std::string approximate = argument_to_cp437(host_name);
    for (char& c : approximate) {
        const auto byte = static_cast<std::uint8_t>(c);
        c = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(detail::upper_dos_char(byte));
    }
    return approximate;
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

// Splits a search path into its directory part (possibly empty) and the
// pattern (its last component).
void split_search_path(const char* search_path, std::string& dir, std::string& pattern) {
    const char* last = nullptr;
    for (const char* p = search_path; *p; ++p)
        if (*p == '\\' || *p == '/' || (*p == ':' && p == search_path + 1)) last = p;
    dir.assign(search_path, last ? static_cast<std::size_t>(last - search_path + 1) : 0);
    pattern.assign(last ? last + 1 : search_path);
    for (char& c : pattern) c = static_cast<char>(detail::upper_dos_char(static_cast<std::uint8_t>(c)));
}

}  // namespace

DirectorySearch::DirectorySearch(bool warn_unnamed) : state_(new State) {
    state_->warn_unnamed = warn_unnamed;
}
DirectorySearch::~DirectorySearch() { delete state_; }

bool DirectorySearch::first(const char* search_path, std::uint8_t attribute_mask, FindResult& out) {
    state_->found.clear();
    state_->unnamed.clear();
    state_->next = 0;
    std::string dos_dir, pattern, host;
    split_search_path(search_path, dos_dir, pattern);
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
            r.exact_name = r.name;
        } else {
            const EntryKind kind = describe_entry(dirfd(d), host, e->d_name, r);
            if (kind == EntryKind::passed_over) continue;
            if (kind == EntryKind::unnamed) {
                if (!match_wildcards(pattern.c_str(), approximate_dos_form(e->d_name).c_str())) continue;
                if (state_->warn_unnamed) warn_unnamed("", e->d_name);
                else state_->unnamed.push_back({e->d_name, (r.attributes & ATTR_DIRECTORY) != 0});
                continue;
            }
        }
        if (wanted(r, attribute_mask) && selects(pattern, r.name, dot))
            state_->found.push_back(std::move(r));
    }
    closedir(d);
    // Names that differ only in case follow each other in byte order of
    // their host names.
    std::sort(state_->found.begin(), state_->found.end(), [](const FindResult& a, const FindResult& b) {
        return a.name != b.name ? a.name < b.name : a.exact_name < b.exact_name;
    });
    std::sort(state_->unnamed.begin(), state_->unnamed.end(),
              [](const Unnamed& a, const Unnamed& b) { return a.host_name < b.host_name; });
    return next(out);
}

const std::vector<DirectorySearch::Unnamed>& DirectorySearch::unnamed() const { return state_->unnamed; }

bool DirectorySearch::next(FindResult& out) {
    if (state_->next >= state_->found.size()) return false;
    out = std::move(state_->found[state_->next++]);
    return true;
}

}  // namespace dos
