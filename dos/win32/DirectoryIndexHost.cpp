// The Windows side of DirectoryIndex (see DirectoryIndexHost.h): a
// directory, open as a handle behind its descriptor, is read by its final
// path with FindFirstFileExW. Host names are untrusted and only handed on.
#include "dos/DirectoryIndexHost.h"

#include <cwchar>
#include <string>

#include "dos/win32/Win32.h"

namespace dos::detail::index_host {

void read_names(int dir_fd, NameSink& sink) {
    wchar_t buffer[32768];
    const DWORD n = GetFinalPathNameByHandleW(win32::handle_of(dir_fd), buffer, 32768, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= 32768) return;
    const std::wstring pattern = std::wstring(buffer, n) + L"\\*";
    WIN32_FIND_DATAW e;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do sink.name(win32::utf8_of(e.cFileName, std::wcslen(e.cFileName)).c_str());
    while (FindNextFileW(search, &e));
    FindClose(search);
}

}  // namespace dos::detail::index_host
