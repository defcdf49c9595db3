// DirectoryIndex on Windows (see DirectoryIndex.h): a directory, open as a
// handle behind its descriptor, is read by its final path with
// FindFirstFileW. Host names read from directories are untrusted and only
// compared.
#include "dos/DirectoryIndex.h"

#include <cwchar>

#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace {

// Looks up the host name behind a DOS name from a per-directory map, which find fills by listing
// the directory on the first request for its key. Later calls answer from that map, and note adds
// further names to it. Both go through add_name, so a clash of DOS forms is settled the same way
// in each.
void add_name(std::map<std::string, std::string>& names, const std::string& host_name) {
    std::string shown;
    if (!detail::dos_form_of_host_name(host_name.c_str(), shown)) return;
    auto [at, added] = names.emplace(shown, host_name);
    // The lesser name in byte order wins, whatever order the names arrive in.
    if (!added && at->second.compare(host_name) > 0) at->second = host_name;
}

}  // namespace

std::string DirectoryIndex::find(int dir_fd, DirectoryKey key, const std::string& dos_name) {
    auto [dir, added] = directories_.emplace(key, Names{});
    if (added) {
        wchar_t buffer[32768];
        const DWORD n = GetFinalPathNameByHandleW(win32::handle_of(dir_fd), buffer, 32768, FILE_NAME_NORMALIZED);
        // A result of 32768 or more is the size needed, not a path.
        if (n > 0 && n < 32768) {
            const std::wstring pattern = std::wstring(buffer, n) + L"\\*";
            WIN32_FIND_DATAW e;
            const HANDLE search =
                FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
            if (search != INVALID_HANDLE_VALUE) {
                do add_name(dir->second, win32::utf8_of(e.cFileName, std::wcslen(e.cFileName)));
                while (FindNextFileW(search, &e));
                FindClose(search);
            }
        }
    }
    std::string upper(dos_name);
    for (char& c : upper) c = static_cast<char>(detail::upper_dos_char(static_cast<std::uint8_t>(c)));
    const auto at = dir->second.find(upper);
    return at == dir->second.end() ? std::string() : at->second;
}

void DirectoryIndex::note(DirectoryKey key, const std::string& host_name) {
    // A directory not yet listed gets no entry here: find would take it as already read and skip
    // the listing.
    const auto dir = directories_.find(key);
    if (dir != directories_.end()) add_name(dir->second, host_name);
}

}  // namespace dos
