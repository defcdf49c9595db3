// Internal to the Windows services layer: the bridge between the layer's
// host paths (UTF-8 text, '\\' between components) and the wide-character
// API, long paths, handles behind the layer's descriptors, DOS attributes
// and stamps of Windows files, and the names Windows keeps for devices.
//
// Relies on the Win32 API and the C runtime's descriptor table. Paths come
// from callers and archives (untrusted); they are converted and prefixed
// here, never interpreted beyond their drive and separators.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "dos/Dos.h"

namespace dos::win32 {

// UTF-8 and UTF-16 both ways (invalid input converts as the system does).
std::wstring wide_of(const std::string& utf8);
std::string utf8_of(const wchar_t* wide, std::size_t n);
std::string utf8_of(const std::wstring& wide);

// A host path as the wide API takes it: made absolute and given the
// "\\?\" prefix, so that no length limit of 260 characters applies and no
// component is read as a device or trimmed of its trailing points.
std::wstring api_path(const std::string& host);

// The current directory in UTF-8 with its own `\` separators and no
// "\\?\" prefix, and in start where its path begins: past the drive ("C:")
// or the share ("\\server\share"); false when it cannot be read.
bool current_directory_utf8(std::string& path, std::size_t& start);

// The handle behind one of the layer's descriptors, and a descriptor for
// a handle (the descriptor owns it: closing the descriptor closes it).
HANDLE handle_of(int fd);
int descriptor_of(HANDLE h);

// DOS attributes of Windows attributes, and the Windows attributes that
// carry DOS attributes (directory bit and the others kept as they are).
std::uint8_t dos_attributes(DWORD attributes);
DWORD windows_attributes(std::uint8_t attributes, DWORD kept);

// A file time in local time as a DOS stamp (clamped to the DOS range),
// and back; false when the stamp names no time.
DosDateTime dos_stamp(const FILETIME& t);
bool file_time_of(DosDateTime when, FILETIME& t);
// Seconds since 1970 and file times.
long long unix_seconds(const FILETIME& t);
FILETIME file_time_from_unix(long long seconds, std::uint32_t nanoseconds);

// True when a name component (UTF-8, before any extension) is one of the
// names Windows keeps for devices in every directory: CON, PRN, AUX, NUL,
// COM1..COM9, LPT1..LPT9, CONIN$ and CONOUT$, with or without extension,
// in any case, with trailing points or spaces.
bool is_device_name(const std::string& component);

}  // namespace dos::win32

namespace dos::win32 {

// The DOS attributes of an open file or directory, and setting them (the
// other Windows attributes kept); setting its modification time.
bool handle_attributes(HANDLE h, std::uint8_t& attributes);
bool set_handle_attributes(HANDLE h, std::uint8_t attributes);
bool set_handle_time(HANDLE h, const FILETIME& modified);

// The kind, attributes, time and size at a host path, a final link or
// other reparse point not followed.
struct PathInfo {
    DWORD attributes = 0;
    FILETIME modified = {};
    std::uint64_t size = 0;
    bool reparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};
bool path_info(const std::string& host, PathInfo& info);
// The same with links followed to what they lead to.
bool followed_info(const std::string& host, PathInfo& info);

// True when the open handle is a file on a disk (not a device or a pipe).
bool is_disk_file(HANDLE h);

}  // namespace dos::win32
