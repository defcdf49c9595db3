// The bridge helpers of Win32.h: text conversion through the system's
// UTF-8 code page, absolute prefixed paths, the current directory,
// descriptors over handles, and DOS attributes and stamps of Windows files.
//
// Relies on MultiByteToWideChar, GetFullPathNameW, GetCurrentDirectoryW,
// _open_osfhandle and the
// time-zone functions. Paths and names are untrusted; they are converted
// and compared only.
#include "dos/win32/Win32.h"

#include <io.h>
#include <fcntl.h>

#include <cctype>

namespace dos::win32 {

// Two passes: the first call only measures, the second fills a string of exactly that size. The
// length is passed explicitly, so no terminator is counted and embedded zeros survive. With flags
// 0, malformed UTF-8 becomes replacement characters instead of an error. Empty text returns early
// because the system call rejects a zero length.
std::wstring wide_of(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// The count n is in UTF-16 units and the input needs no terminator.
std::string utf8_of(const wchar_t* wide, std::size_t n) {
    if (n == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, int(n), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, int(n), out.data(), size, nullptr, nullptr);
    return out;
}

std::string utf8_of(const std::wstring& wide) { return utf8_of(wide.data(), wide.size()); }

std::wstring api_path(const std::string& host) {
    const std::wstring given = wide_of(host.empty() ? std::string(".") : host);
    if (given.rfind(L"\\\\?\\", 0) == 0) return given;
    DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return given;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    // The measuring call counts the terminator, the filling call does not; the resize drops it.
    full.resize(n);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// On success, start is the index in path just past the drive or share: 2 for C:\work, 11 for
// \\srv\share\dir. On failure neither output is touched.
bool current_directory_utf8(std::string& path, std::size_t& start) {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, cwd.data());
    // A result of n or more means the directory grew longer between the two calls, so the buffer
    // was not filled.
    if (got == 0 || got >= n) return false;
    cwd.resize(got);
    if (cwd.rfind(L"\\\\?\\", 0) == 0) cwd = cwd.substr(4);
    path = utf8_of(cwd);
    start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        start = 2;
    } else if (path.rfind("\\\\", 0) == 0) {
        start = path.find('\\', 2);
        start = start == std::string::npos ? path.size() : path.find('\\', start + 1);
        if (start == std::string::npos) start = path.size();
    }
    return true;
}

HANDLE handle_of(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Takes over the handle: on success it belongs to the descriptor and is closed with it, on failure
// it is closed here. Callers must not close it themselves in either case.
int descriptor_of(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

std::uint8_t dos_attributes(DWORD a) {
    std::uint8_t bits = static_cast<std::uint8_t>(
        a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    if (a & FILE_ATTRIBUTE_DIRECTORY) bits |= ATTR_DIRECTORY;
    return bits;
}

// Replaces the DOS bits of kept and leaves its others, such as compressed, alone.
// FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is cleared with them and returned only when
// no other bit remains.
DWORD windows_attributes(std::uint8_t attributes, DWORD kept) {
    constexpr DWORD DOS_BITS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
    DWORD a = (kept & ~DOS_BITS) |
              (attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE));
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

namespace {

// Date words hold the year since 1980 from bit 9, the month from bit 5 and the day below; time
// words hold hours, minutes and two-second units, so 29 means 58 seconds.
constexpr std::uint16_t EARLIEST_DOS_DATE = (0 << 9) | (1 << 5) | 1;      // 1980-01-01
constexpr std::uint16_t LATEST_DOS_DATE = (127 << 9) | (12 << 5) | 31;    // 2107-12-31
constexpr std::uint16_t LATEST_DOS_TIME = (23 << 11) | (59 << 5) | 29;    // 23:59:58
// 100-nanosecond intervals between 1601 and 1970.
constexpr long long EPOCH_DIFFERENCE = 116444736000000000LL;

}  // namespace

DosDateTime dos_stamp(const FILETIME& t) {
    SYSTEMTIME utc, local;
    DosDateTime when;
    // The time zone's rules for that date (summer time included), as the
    // system's own file listings show it.
    if (!FileTimeToSystemTime(&t, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        local.wYear < 1980) {
        when.date = EARLIEST_DOS_DATE;
        return when;
    }
    if (local.wYear > 2107) {
        when.date = LATEST_DOS_DATE;
        when.time = LATEST_DOS_TIME;
        return when;
    }
    // 2024-03-15 gives 44, 3 and 15, packed as 0x586F.
    when.date = static_cast<std::uint16_t>(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay);
    // Odd seconds round down: 13:45:31 is stored as 13:45:30, 0x6DAF.
    when.time = static_cast<std::uint16_t>((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2));
    return when;
}

bool file_time_of(DosDateTime when, FILETIME& t) {
    // The words are read as a calendar reads them, excess normalised (a
    // day 31 of a short month runs into the next): counted from the first
    // of the month as a plain local clock, then put through the time
    // zone's rules for the day it lands on.
    const int month = (when.date >> 5) & 15;
    SYSTEMTIME local = {};
    // The month field can hold 0 to 15. Months 13 to 15 become January to March of the next year;
    // month 0 starts from January and is moved back below.
    local.wYear = static_cast<WORD>(1980 + (when.date >> 9) + (month > 12 ? 1 : 0));
    local.wMonth = static_cast<WORD>(month == 0 ? 1 : month > 12 ? month - 12 : month);
    local.wDay = 1;
    FILETIME start, normal;
    if (!SystemTimeToFileTime(&local, &start)) return false;
    ULARGE_INTEGER v;
    v.LowPart = start.dwLowDateTime;
    v.HighPart = start.dwHighDateTime;
    // Day 0 gives -1, the last day of the month before. Month 0 goes back December's 31 days, so
    // its day 5 is 5 December of the previous year.
    const long long day = (when.date & 31) - 1 - (month == 0 ? 31 : 0);
    const long long seconds = day * 86400LL + (when.time >> 11) * 3600LL + ((when.time >> 5) & 63) * 60LL +
                              (when.time & 31) * 2LL;
    // The sum is signed because the offset can be negative; a second is 10,000,000 ticks.
    v.QuadPart = static_cast<unsigned long long>(static_cast<long long>(v.QuadPart) + seconds * 10000000LL);
    normal.dwLowDateTime = v.LowPart;
    normal.dwHighDateTime = v.HighPart;
    SYSTEMTIME normalised, utc;
    return FileTimeToSystemTime(&normal, &normalised) &&
           TzSpecificLocalTimeToSystemTime(nullptr, &normalised, &utc) && SystemTimeToFileTime(&utc, &t);
}

// Rounds down, also before 1970: 1.5 seconds before the epoch gives -2, where plain division would
// give -1.
long long unix_seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    const long long ticks = static_cast<long long>(v.QuadPart) - EPOCH_DIFFERENCE;
    return ticks >= 0 ? ticks / 10000000LL : -((-ticks + 9999999LL) / 10000000LL);
}

// Nanoseconds count forward from seconds even when those are negative, and anything below 100 ns
// is dropped.
FILETIME file_time_from_unix(long long seconds, std::uint32_t nanoseconds) {
    ULARGE_INTEGER v;
    v.QuadPart = static_cast<unsigned long long>(seconds * 10000000LL + EPOCH_DIFFERENCE + nanoseconds / 100);
    FILETIME t;
    t.dwLowDateTime = v.LowPart;
    t.dwHighDateTime = v.HighPart;
    return t;
}

// Expects one path component, not a whole path. Case, everything from the first dot and trailing
// spaces are ignored, so "nul.txt" and "con .log" both match.
bool is_device_name(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    // The cast matters: toupper is undefined for negative values, which UTF-8 bytes can be as
    // plain char.
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    // COM1..COM9 and LPT1..LPT9, the superscript digits too.
    if (base.size() >= 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        const std::string digit = base.substr(3);
        // A superscript digit is two bytes in UTF-8, hence the string comparisons. COM0 and COM10
        // do not match.
        return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
               digit == "\xC2\xB2" || digit == "\xC2\xB3";
    }
    return false;
}

}  // namespace dos::win32
