// Directory search (find first / find next) and the DOS wildcard rule.
// A search reads the whole directory at once and returns its entries in
// byte order of their upper-cased names, so that archives made from the
// same files are the same whatever order the file system keeps. The same
// on every system: reading the directory is in SearchHost.h.
//
// Relies on SearchHost.h, the name forms of HostNames.h, and FileHost.h for
// the system's reason when a directory cannot be read. Host names
// are untrusted: a name with no DOS form is passed over, with a warning on
// the console (its control characters masked) or, when the caller asks,
// handed to the caller to report.
#include <algorithm>
#include <string>
#include <vector>

#include "dos/FileHost.h"
#include "dos/HostFiles.h"
#include "dos/HostNames.h"
#include "dos/SearchHost.h"

namespace dos {

struct DirectorySearch::State {
    std::vector<FindResult> found;  // sorted, taken from the front
    std::size_t next = 0;
    bool warn_unnamed = true;
    std::vector<DirectorySearch::Unnamed> unnamed;
    std::vector<DirectorySearch::LeftOut> left_out;
    std::string unreadable;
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

// A pattern of wildcards alone selects "." and ".." too, as on DOS,
// although the wildcard walk would not take "..".
bool selects(const std::string& pattern, const std::string& name, bool dot_entry) {
    if (dot_entry && pattern.find_first_not_of("*?.") == std::string::npos) return true;
    return match_wildcards(pattern.c_str(), name.c_str());
}

bool wanted(const FindResult& r, std::uint8_t mask) {
    return (r.attributes & MASKED_BITS & ~mask) == 0;
}

std::string upper_pattern(std::string pattern) {
    for (char& c : pattern) c = static_cast<char>(detail::upper_dos_char(static_cast<std::uint8_t>(c)));
    return pattern;
}

// Splits a search path into its directory part (possibly empty) and the
// pattern (its last component) as given.
void split_search_path(const char* search_path, std::string& dir, std::string& pattern) {
    const char* last = nullptr;
    for (const char* p = search_path; *p; ++p)
        if (*p == '\\' || *p == '/' || (*p == ':' && p == search_path + 1)) last = p;
    dir.assign(search_path, last ? static_cast<std::size_t>(last - search_path + 1) : 0);
    pattern.assign(last ? last + 1 : search_path);
}

// The entries of one search as the directory is read: each named one is
// described and kept when the pattern and the mask select it; one whose
// name has no DOS form is warned about or kept aside.
class Collector final : public detail::search_host::EntrySink {
public:
    Collector(std::vector<FindResult>& found, std::vector<DirectorySearch::Unnamed>& unnamed,
              std::vector<DirectorySearch::LeftOut>& left_out, bool warn_unnamed, const std::string& pattern,
              std::uint8_t mask)
        : found_(found), unnamed_(unnamed), left_out_(left_out), warn_unnamed_(warn_unnamed), pattern_(pattern),
          mask_(mask) {}

    FindResult* begin(const char* host_name, bool dot, bool directory) override {
        r_ = FindResult{};
        dot_ = dot;
        if (dot) {
            r_.name = r_.exact_name = host_name;
            return &r_;
        }
        if (!detail::dos_form_of_host_name(host_name, r_.name)) {
            if (!match_wildcards(pattern_.c_str(), approximate_dos_form(host_name).c_str())) return nullptr;
            if (warn_unnamed_) warn_unnamed("", host_name);
            else unnamed_.push_back({host_name, directory});
            return nullptr;
        }
        utf8_to_cp437(host_name, r_.exact_name);
        return &r_;
    }

    void end() override {
        if (wanted(r_, mask_) && selects(pattern_, r_.name, dot_)) found_.push_back(std::move(r_));
    }

    // A link to a directory stands where a directory would: a search for
    // directories meets it whatever the pattern.
    void left_out(const char* host_name, UnstoredKind kind, bool directory_link) override {
        const bool met = directory_link ? (mask_ & ATTR_DIRECTORY) != 0
                                        : match_wildcards(pattern_.c_str(), approximate_dos_form(host_name).c_str());
        if (met) left_out_.push_back({host_name, kind, directory_link});
    }

private:
    std::vector<FindResult>& found_;
    std::vector<DirectorySearch::Unnamed>& unnamed_;
    std::vector<DirectorySearch::LeftOut>& left_out_;
    bool warn_unnamed_;
    const std::string& pattern_;
    std::uint8_t mask_;
    FindResult r_;
    bool dot_ = false;
};

}  // namespace

DirectorySearch::DirectorySearch(bool warn_unnamed) : state_(new State) {
    state_->warn_unnamed = warn_unnamed;
}
DirectorySearch::~DirectorySearch() { delete state_; }

bool DirectorySearch::first(const char* search_path, std::uint8_t attribute_mask, FindResult& out) {
    state_->found.clear();
    state_->unnamed.clear();
    state_->left_out.clear();
    state_->unreadable.clear();
    state_->next = 0;
    std::string dos_dir, given, host;
    split_search_path(search_path, dos_dir, given);
    const std::string pattern = upper_pattern(given);
    if (!detail::host_path(dos_dir.empty() ? "." : dos_dir.c_str(), host)) return false;
    if (find_exactly(host, given, pattern, attribute_mask)) return next(out);
    Collector collector(state_->found, state_->unnamed, state_->left_out, state_->warn_unnamed, pattern,
                        attribute_mask);
    if (!detail::search_host::read_directory(host, collector)) {
        const int error = detail::file_host::last_error();
        HostStat st;
        if ((host_stat(host, st) && st.kind == HostFileKind::directory) || !detail::file_host::names_nothing(error))
            state_->unreadable = detail::file_host::error_text(error);
        return false;
    }
    // Names that differ only in case follow each other in byte order of
    // their host names.
    std::sort(state_->found.begin(), state_->found.end(), [](const FindResult& a, const FindResult& b) {
        return a.name != b.name ? a.name < b.name : a.exact_name < b.exact_name;
    });
    std::sort(state_->unnamed.begin(), state_->unnamed.end(),
              [](const Unnamed& a, const Unnamed& b) { return a.host_name < b.host_name; });
    std::sort(state_->left_out.begin(), state_->left_out.end(),
              [](const LeftOut& a, const LeftOut& b) { return a.host_name < b.host_name; });
    return next(out);
}

// A name without wildcards that the directory holds exactly as given is
// that entry alone, as a path names it: looked up by itself, without a
// read of the whole directory (of thousands of siblings, each looked at).
bool DirectorySearch::find_exactly(const std::string& host, const std::string& given, const std::string& pattern,
                                   std::uint8_t attribute_mask) {
    std::string host_name;
    if (given.empty() || given.find_first_of("?*") != std::string::npos || !detail::host_form_of_dos_name(given.c_str(), host_name))
        return false;
    std::vector<FindResult> found;
    std::vector<Unnamed> unnamed;
    std::vector<LeftOut> left_out;
    Collector collector(found, unnamed, left_out, false, pattern, attribute_mask);
    if (!detail::search_host::read_entry(host, host_name, collector) || found.size() != 1 ||
        found[0].exact_name != given)
        return false;
    state_->found = std::move(found);
    return true;
}

const std::vector<DirectorySearch::Unnamed>& DirectorySearch::unnamed() const { return state_->unnamed; }
const std::vector<DirectorySearch::LeftOut>& DirectorySearch::left_out() const { return state_->left_out; }
const std::string& DirectorySearch::unreadable() const { return state_->unreadable; }

bool DirectorySearch::next(FindResult& out) {
    if (state_->next >= state_->found.size()) return false;
    out = std::move(state_->found[state_->next++]);
    return true;
}

bool search_selects(const char* pattern, const char* dos_name) {
    return match_wildcards(upper_pattern(pattern).c_str(), dos_name);
}

bool search_selects_host_name(const char* pattern, const char* host_name) {
    return match_wildcards(upper_pattern(pattern).c_str(), approximate_dos_form(host_name).c_str());
}

}  // namespace dos
