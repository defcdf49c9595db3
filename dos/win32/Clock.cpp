// Time services on Windows: DOS date and time words for host times and
// back through the system's time-zone rules, the tick counter, the local
// date and time, and sleeping.
//
// Relies on the Win32 time functions. DOS words come from archives
// (untrusted); any out-of-range field is normalised (see Win32.cpp).
#include "dos/HostNames.h"
#include "dos/win32/Win32.h"

namespace dos {
namespace detail {

DosDateTime dos_time_from_host(long long seconds) {
    return win32::dos_stamp(win32::file_time_from_unix(seconds, 0));
}

bool host_time_from_dos(DosDateTime when, long long& seconds) {
    FILETIME t;
    if (!win32::file_time_of(when, t)) return false;
    seconds = win32::unix_seconds(t);
    return true;
}

}  // namespace detail

std::uint32_t tick_count() { return static_cast<std::uint32_t>(GetTickCount64() * 182 / 10000); }

LocalTime local_time() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void sleep_ms(unsigned ms) { Sleep(ms); }

}  // namespace dos
