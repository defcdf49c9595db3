// Directory snapshots for the fault tests.
#include "tests/faults/FaultHelpers.h"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

void write_dated_file(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    struct tm when = {};
    // Years count from 1900 and months from 0, so 120 and 2 give March 2020.
    when.tm_year = 120;
    when.tm_mon = 2;
    when.tm_mday = 1;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&when);
    // Must follow the write, which would otherwise reset the modification time.
    utime(path.c_str(), &times);
}

// Relative keys let trees under different roots compare equal; empty directories leave no trace.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
    return files;
}
