// Time services: DOS date and time words for host times and back, the
// tick counter, the local date and time, and sleeping.
//
// Relies on localtime_r/mktime (the host's time zone) and the monotonic
// clock. DOS words come from archives (untrusted); mktime normalises any
// out-of-range field, so no word can fail it in a harmful way.
#include <time.h>

#include <cerrno>

#include "dos/HostNames.h"

namespace dos {
namespace detail {
namespace {

constexpr std::uint16_t EARLIEST_DOS_DATE = (0 << 9) | (1 << 5) | 1;      // 1980-01-01
constexpr std::uint16_t LATEST_DOS_DATE = (127 << 9) | (12 << 5) | 31;    // 2107-12-31
constexpr std::uint16_t LATEST_DOS_TIME = (23 << 11) | (59 << 5) | 29;    // 23:59:58

}  // namespace

DosDateTime dos_time_from_host(long long seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    DosDateTime when;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        when.date = EARLIEST_DOS_DATE;
        when.time = 0;
    } else if (tm.tm_year > 207) {
        when.date = LATEST_DOS_DATE;
        when.time = LATEST_DOS_TIME;
    } else {
        when.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) |
                                               ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        when.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                                               (tm.tm_sec / 2));
    }
    return when;
}

bool host_time_from_dos(DosDateTime when, long long& seconds) {
    struct tm tm = {};
    tm.tm_year = 80 + (when.date >> 9);
    tm.tm_mon = ((when.date >> 5) & 15) - 1;
    tm.tm_mday = when.date & 31;
    tm.tm_hour = when.time >> 11;
    tm.tm_min = (when.time >> 5) & 63;
    tm.tm_sec = (when.time & 31) * 2;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    seconds = t;
    return true;
}

}  // namespace detail

std::uint32_t tick_count() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<std::uint32_t>(ms * 182 / 10000);
}

LocalTime local_time() {
    time_t now = time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void sleep_ms(unsigned ms) {
    struct timespec left = {static_cast<time_t>(ms / 1000),
                            static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace dos
