// Reading a directory for a search on Windows (see SearchHost.h), through
// FindFirstFileExW.
//
// Relies on FindFirstFileExW/FindNextFileW. Host names are handed on as
// they are read; a reparse point that is a directory (a link or junction)
// is never reported as one.
#include "dos/SearchHost.h"

#include <algorithm>
#include <cstring>

#include "dos/win32/Win32.h"

namespace dos::detail::search_host {

namespace {

void fill(FindResult& r, DWORD attributes, const FILETIME& modified, std::uint64_t size) {
    r.attributes = win32::dos_attributes(attributes);
    r.when = win32::dos_stamp(modified);
    r.size = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

// Hands one search result to the sink; dir: the directory's host path
// with its trailing separator (empty for the current directory).
void deliver(const std::string& dir, const WIN32_FIND_DATAW& e, EntrySink& sink) {
    const std::string name = win32::utf8_of(e.cFileName, std::wcslen(e.cFileName));
    if (name == "." || name == "..") {
        // DOS shows "." and ".." in subdirectories only, as plain directories.
        if (FindResult* r = sink.begin(name.c_str(), true, true)) {
            fill(*r, FILE_ATTRIBUTE_DIRECTORY, e.ftLastWriteTime, 0);
            sink.end();
        }
        return;
    }
    DWORD attributes = e.dwFileAttributes;
    FILETIME modified = e.ftLastWriteTime;
    std::uint64_t length = (std::uint64_t(e.nFileSizeHigh) << 32) | e.nFileSizeLow;
    // A directory's own attributes are asked for again: some systems
    // leave the reparse bit out of search results.
    win32::PathInfo own;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && win32::path_info(dir + name, own))
        attributes |= own.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link to a directory is never descended into; a link to a
        // file is the file it leads to; a dangling one is nothing.
        win32::PathInfo target;
        const bool followed = win32::followed_info(dir + name, target);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !followed || target.directory()) {
            sink.left_out(name.c_str(), UnstoredKind::link,
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) || (followed && target.directory()));
            return;
        }
        attributes = target.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
        modified = target.modified;
        length = target.size;
    }
    if (attributes & FILE_ATTRIBUTE_DEVICE) {
        sink.left_out(name.c_str(), UnstoredKind::device, false);
        return;
    }
    if (FindResult* r = sink.begin(name.c_str(), false, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        fill(*r, attributes, modified, length);
        sink.end();
    }
}

std::string directory_prefix(const std::string& host) {
    return host == "." ? std::string() : host.back() == '\\' || host.back() == ':' ? host : host + '\\';
}

}  // namespace

bool read_directory(const std::string& host, EntrySink& sink) {
    std::wstring wide_pattern = win32::api_path(host);
    if (wide_pattern.back() != L'\\') wide_pattern += L'\\';
    wide_pattern += L'*';
    WIN32_FIND_DATAW e;
    const HANDLE search = FindFirstFileExW(wide_pattern.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    const std::string dir = directory_prefix(host);
    do deliver(dir, e, sink);
    while (FindNextFileW(search, &e));
    FindClose(search);
    return true;
}

bool read_entry(const std::string& host, const std::string& name, EntrySink& sink) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:*?") != std::string::npos) return false;
    const std::string dir = directory_prefix(host);
    WIN32_FIND_DATAW e;
    const HANDLE search =
        FindFirstFileExW(win32::api_path(dir + name).c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // The system matches without regard to case, and short names too: the
    // sink judges the name it is handed.
    deliver(dir, e, sink);
    return true;
}

}  // namespace dos::detail::search_host
