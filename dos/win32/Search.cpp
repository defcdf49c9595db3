// Directory search (find first / find next) on Windows. A search reads the
// whole directory at once through FindFirstFileW and returns its entries
// in byte order of their upper-cased names, so that archives made from the
// same files are the same whatever order the file system keeps.
//
// Relies on FindFirstFileExW/FindNextFileW. Host names are untrusted: a
// name with no DOS form is passed over, with a warning on the console or,
// when the caller asks, handed to the caller to report. A reparse point
// that is a directory (a link or junction) is never reported as one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {

struct DirectorySearch::State {
    std::vector<FindResult> found;  // sorted, taken from the front
    std::size_t next = 0;
    bool warn_unnamed = true;
    std::vector<DirectorySearch::Unnamed> unnamed;
};

namespace {

constexpr std::uint8_t MASKED_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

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

bool selects(const std::string& pattern, const std::string& name, bool dot_entry) {
    if (dot_entry && pattern.find_first_not_of("*?.") == std::string::npos) return true;
    return match_wildcards(pattern.c_str(), name.c_str());
}

bool wanted(const FindResult& r, std::uint8_t mask) { return (r.attributes & MASKED_BITS & ~mask) == 0; }

void split_search_path(const char* search_path, std::string& dir, std::string& pattern) {
    const char* last = nullptr;
    for (const char* p = search_path; *p; ++p)
        if (*p == '\\' || *p == '/' || (*p == ':' && p == search_path + 1)) last = p;
    dir.assign(search_path, last ? static_cast<std::size_t>(last - search_path + 1) : 0);
    pattern.assign(last ? last + 1 : search_path);
    for (char& c : pattern) c = static_cast<char>(detail::upper_dos_char(static_cast<std::uint8_t>(c)));
}

void fill(FindResult& r, DWORD attributes, const FILETIME& modified, std::uint64_t size) {
    r.attributes = win32::dos_attributes(attributes);
    r.when = win32::dos_stamp(modified);
    r.size = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

}  // namespace

DirectorySearch::DirectorySearch(bool warn_unnamed) : state_(new State) { state_->warn_unnamed = warn_unnamed; }
DirectorySearch::~DirectorySearch() { delete state_; }

bool DirectorySearch::first(const char* search_path, std::uint8_t attribute_mask, FindResult& out) {
    state_->found.clear();
    state_->unnamed.clear();
    state_->next = 0;
    std::string dos_dir, pattern, host;
    split_search_path(search_path, dos_dir, pattern);
    if (!detail::host_path(dos_dir.empty() ? "." : dos_dir.c_str(), host)) return false;
    std::wstring wide_pattern = win32::api_path(host);
    if (wide_pattern.back() != L'\\') wide_pattern += L'\\';
    wide_pattern += L'*';
    WIN32_FIND_DATAW e;
    const HANDLE search = FindFirstFileExW(wide_pattern.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    const std::string dir = host == "." ? std::string() : host.back() == '\\' || host.back() == ':' ? host : host + '\\';
    FindResult r;
    do {
        const std::string name = win32::utf8_of(e.cFileName, std::wcslen(e.cFileName));
        const bool dot = name == "." || name == "..";
        const std::uint64_t size = (std::uint64_t(e.nFileSizeHigh) << 32) | e.nFileSizeLow;
        r = FindResult{};
        if (dot) {
            // DOS shows "." and ".." in subdirectories only, as plain directories.
            fill(r, FILE_ATTRIBUTE_DIRECTORY, e.ftLastWriteTime, 0);
            r.name = r.exact_name = name;
        } else {
            DWORD attributes = e.dwFileAttributes;
            FILETIME modified = e.ftLastWriteTime;
            std::uint64_t length = size;
            // A directory's own attributes are asked for again: some
            // systems leave the reparse bit out of search results.
            win32::PathInfo own;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && win32::path_info(dir + name, own))
                attributes |= own.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link to a directory is never descended into; a link to
                // a file is the file it leads to; a dangling one is nothing.
                win32::PathInfo target;
                if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !win32::followed_info(dir + name, target) ||
                    target.directory())
                    continue;
                attributes = target.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
                modified = target.modified;
                length = target.size;
            }
            if (attributes & FILE_ATTRIBUTE_DEVICE) continue;
            std::string shown;
            if (!detail::dos_form_of_host_name(name.c_str(), shown)) {
                if (!match_wildcards(pattern.c_str(), approximate_dos_form(name.c_str()).c_str())) continue;
                const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (state_->warn_unnamed) warn_unnamed("", name.c_str());
                else state_->unnamed.push_back({name, directory});
                continue;
            }
            fill(r, attributes, modified, length);
            r.name = shown;
            utf8_to_cp437(name.c_str(), r.exact_name);
        }
        if (wanted(r, attribute_mask) && selects(pattern, r.name, dot)) state_->found.push_back(std::move(r));
    } while (FindNextFileW(search, &e));
    FindClose(search);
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
