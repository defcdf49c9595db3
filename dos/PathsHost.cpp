// DOS path resolution on POSIX hosts (see HostNames.h and PathsHost.h):
// one root, '/' between components, the drive C: alone, and each
// component that does not exist as given looked up without regard to case.
//
// A NameListingScope keeps, for the names it serves, one listing per
// directory (each DOS form with its smallest host name), so that asking
// about the same absent or case-differing name again reads nothing.
//
// Relies on lstat and directory reading. The paths come from callers and
// from archives (untrusted); each component is only compared with the
// names a directory holds, and the names read are only compared.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "dos/HostNames.h"
#include "dos/OutputTree.h"
#include "dos/PathsHost.h"

namespace dos {

#ifndef VAK_STUB_BUILD
struct NameListingScope::Listings {
    // The literal host paths of the names told of (watch).
    std::set<std::string> watched;
    // Per directory, each DOS form among its names with the smallest host
    // name (in byte order) of that form.
    std::map<DirectoryKey, std::map<std::string, std::string>> directories;
};

namespace {

// The calling thread's scope, while one lives.
NameListingScope::Listings*& bound_listings() {
    thread_local NameListingScope::Listings* bound = nullptr;
    return bound;
}

}  // namespace

NameListingScope::NameListingScope() {
    if (bound_listings()) return;
    own_ = std::make_unique<Listings>();
    bound_listings() = own_.get();
}

NameListingScope::~NameListingScope() {
    if (own_ && bound_listings() == own_.get()) bound_listings() = nullptr;
}

// The directories on the name's way are asked about too (whether the
// temporary archive may go beside the archive): each is told of as well.
void NameListingScope::watch(const std::string& dos_path) {
    std::string host;
    Listings* listings = bound_listings();
    if (!listings || !detail::literal_host_path(dos_path.c_str(), host)) return;
    for (std::size_t slash = host.find('/', 1); slash != std::string::npos; slash = host.find('/', slash + 1))
        listings->watched.insert(host.substr(0, slash));
    listings->watched.insert(host);
}
#endif

}  // namespace dos

namespace dos::detail {

namespace paths_host {

const char* start(const char* p, std::string& host) {
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        if (p[0] != 'C' && p[0] != 'c') return nullptr;  // the one drive is C:
        p += 2;
    }
    host.clear();
    if (is_separator(*p)) host.push_back('/');
    return p;
}

void join(std::string& host, const std::string& name) {
    if (!host.empty() && host.back() != '/') host += '/';
    host += name;
}

}  // namespace paths_host

namespace {

// The case match among the entries of the open directory listing d
// (closed here).
std::string smallest_case_match_in(DIR* d, const std::string& dos_name) {
    const std::string key = case_match_key(dos_name);
    std::string shown, best;
    if (!d) return best;
    while (const dirent* e = readdir(d)) offer_case_match(key, e->d_name, best, shown);
    closedir(d);
    return best;
}

#ifndef VAK_STUB_BUILD
// Every name of the directory dir (a host path) by its DOS form, the
// smallest host name of each form kept, as smallest_case_match_in chooses.
void read_listing(const char* dir, std::map<std::string, std::string>& names) {
    names.clear();
    DIR* d = opendir(dir);
    if (!d) return;
    std::string shown;
    while (const dirent* e = readdir(d)) {
        if (!dos_form_of_host_name(e->d_name, shown)) continue;
        const auto [at, added] = names.emplace(shown, e->d_name);
        if (!added && at->second.compare(e->d_name) > 0) at->second = e->d_name;
    }
    closedir(d);
}

// The case match for dos_name in the directory dir (a host path, empty
// for the current one) from the scope's listing of it, read now when the
// scope has none, or has one whose match has gone since.
std::string listed_case_match(NameListingScope::Listings& listings, const std::string& dir,
                              const std::string& dos_name) {
    const char* dir_path = dir.empty() ? "." : dir.c_str();
    struct stat st;
    if (stat(dir_path, &st) != 0) return {};
    const DirectoryKey key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    const std::string wanted = case_match_key(dos_name);
    auto listing = listings.directories.find(key);
    if (listing != listings.directories.end()) {
        const auto match = listing->second.find(wanted);
        if (match == listing->second.end()) return {};
        std::string path = dir;
        paths_host::join(path, match->second);
        if (lstat(path.c_str(), &st) == 0) return match->second;
    } else {
        listing = listings.directories.try_emplace(key).first;
    }
    read_listing(dir_path, listing->second);
    const auto match = listing->second.find(wanted);
    return match == listing->second.end() ? std::string() : match->second;
}
#endif

// Appends one DOS component to host (the directory resolved so far, empty
// for the current directory): an exact match, else the smallest
// case-insensitive match, else the component as given. look is cleared
// once a component matched nothing, since nothing below it can exist.
// listings: the scope to take the match from, null to read the directory.
bool append_component(std::string& host, const std::string& dos_name, bool& look,
                      NameListingScope::Listings* listings) {
    std::string name;
    if (is_dot_name(dos_name)) {
        paths_host::join(host, dos_name);
        return true;
    }
    if (!host_form_of_dos_name(dos_name.c_str(), name)) return false;
    const std::size_t dir_length = host.size();
    paths_host::join(host, name);
    struct stat st;
    if (!look || lstat(host.c_str(), &st) == 0) return true;
    host.resize(dir_length);
#ifndef VAK_STUB_BUILD
    std::string match = listings ? listed_case_match(*listings, host, dos_name)
                                 : smallest_case_match_in(opendir(dir_length ? host.c_str() : "."), dos_name);
#else
    (void)listings;
    std::string match = smallest_case_match_in(opendir(dir_length ? host.c_str() : "."), dos_name);
#endif
    if (match.empty()) look = false;
    paths_host::join(host, match.empty() ? name : match);
    return true;
}

}  // namespace

std::string case_match_at(int dir_fd, const std::string& dos_name) {
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
    return smallest_case_match_in(d, dos_name);
}

namespace {

// When the whole path exists exactly as given, every directory on the way
// exists exactly as given too, so the walk would take the exact match at
// each step: one lookup of the literal path then settles it. Only a path
// that does not exist as given (a case-insensitive match, or a name still
// to be created) is resolved a component at a time.
// new_name: the name is one drawn to be made (host_path_of_new_name).
bool resolve_host_path(const char* dos_path, std::string& host, bool new_name) {
    if (!literal_host_path(dos_path, host)) return false;
    struct stat st;
    if (host == "/" || host == "." || lstat(host.c_str(), &st) == 0) return true;
    NameListingScope::Listings* listings = nullptr;
#ifndef VAK_STUB_BUILD
    // Every component of such a name, the directories on the way
    // included, is taken from the scope's listing of its directory.
    if (NameListingScope::Listings* bound = bound_listings();
        bound && (new_name || bound->watched.count(host) != 0))
        listings = bound;
#else
    (void)new_name;
#endif
    const char* p = paths_host::start(dos_path, host);
    bool look = true;
    if (!for_each_component(p, [&](const std::string& c) { return append_component(host, c, look, listings); }))
        return false;
    if (host.empty()) host.push_back('.');
    return true;
}

}  // namespace

bool host_path(const char* dos_path, std::string& host) { return resolve_host_path(dos_path, host, false); }

bool host_path_of_new_name(const char* dos_path, std::string& host) {
    return resolve_host_path(dos_path, host, true);
}

std::string parent_of(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

const char* host_base_name(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    return host.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace dos::detail
