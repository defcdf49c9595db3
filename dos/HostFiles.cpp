// Exact host paths (see HostFiles.h): a directory's names in byte order,
// the substitute DOS name of a host name, and files opened by their exact
// host path. The same on every system: what stands at a path, link text,
// removing a file and reading a directory are the system's, in
// FileHost.cpp (and its Windows twin in win32/).
//
// Relies on FileHost.h and the name forms of HostNames.h. The paths come
// from the user's tree being archived; the names read from directories are
// untrusted bytes and are only compared, copied and converted here.
#include "dos/HostFiles.h"

#include <algorithm>

#include "dos/FileHost.h"
#include "dos/HostNames.h"

namespace dos {

bool host_directory_names(const std::string& host_dir, std::vector<std::string>& names, std::string* why) {
    names.clear();
    const std::string dir = host_dir.empty() ? "." : host_dir;
    if (!detail::file_host::read_names(dir, names)) {
        const int error = detail::file_host::last_error();
        HostStat st;
        // A directory too deep to name, or one below a directory that may
        // not be entered, is there all the same: said, not passed over.
        if (why && ((host_stat(dir, st) && st.kind == HostFileKind::directory) ||
                    !detail::file_host::names_nothing(error)))
            *why = detail::file_host::error_text(error);
        return false;
    }
    std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
    std::sort(names.begin(), names.end());
    return true;
}

std::string host_stat_failure(const std::string& host_path) {
    HostStat st;
    if (host_stat(host_path, st)) return "";
    const int error = detail::file_host::last_error();
    return detail::file_host::names_nothing(error) ? std::string() : detail::file_host::error_text(error);
}

bool host_file_version(const std::string& host_path, FileVersion& v) {
    return !host_path.empty() && detail::file_host::version_at(host_path, false, v);
}

bool host_path_of(const char* dos_path, std::string& host) { return detail::host_path(dos_path, host); }

std::string dos_name_with_substitutes(const char* host_name) {
    std::string name;
    // Character by character: each one without a form comes as '?', as
    // '?' itself does, and neither can stand in a DOS name.
    const std::string source = argument_to_cp437(host_name);
    for (const char c : source) {
        const auto byte = static_cast<std::uint8_t>(c);
        const bool unusable = byte < 0x20 || byte == 0x7F || c == '?' || c == '*' || c == '\\';
        name += unusable ? '_' : static_cast<char>(detail::upper_dos_char(byte));
    }
    return name;
}

std::uint16_t dos_view_permissions(bool read_only) {
    const std::uint16_t made = 0666 & ~creation_mask();
    return read_only ? static_cast<std::uint16_t>(made & ~0200) : made;
}

std::uint16_t dos_view_directory_permissions() { return 0777 & ~creation_mask(); }

bool host_time_fits_dos(std::int64_t seconds) {
    // A time outside the range is clamped to one of its ends; a time at an
    // end exactly fits.
    const DosDateTime when = detail::dos_time_from_host(seconds);
    constexpr DosDateTime EARLIEST{0, (0 << 9) | (1 << 5) | 1};                          // 1980-01-01 0:00:00
    constexpr DosDateTime LATEST{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};  // 2107-12-31 23:59:58
    long long end = 0;
    if (when.date == EARLIEST.date && when.time == EARLIEST.time)
        return !detail::host_time_from_dos(EARLIEST, end) || seconds >= end;
    if (when.date == LATEST.date && when.time == LATEST.time)
        return !detail::host_time_from_dos(LATEST, end) || seconds <= end + 1;
    return true;
}

bool File::open_exact(const std::string& host_path) {
    close();
    error_ = false;
    open_error_ = 0;
    const int fd = detail::file_host::open_exact_file(host_path, open_error_);
    if (fd < 0) return false;
    adopt(fd, host_path);
    return true;
}

bool File::open_exact(const std::string& host_path, std::optional<FileVersion>& found) {
    close();
    error_ = false;
    open_error_ = 0;
    detail::file_host::OpenFound opened;
    const int fd = detail::file_host::open_exact_file(host_path, open_error_, &opened);
    if (fd < 0) return false;
    adopt(fd, host_path, true);
    found = opened.version;
    return true;
}

}  // namespace dos
