// DOS attributes and file dates by name. Read-only is the absence of the
// owner's write permission; hidden, system and archive live in the
// user.DOSATTRIB extended attribute as hex text ("0x20"), the form file
// servers use. Without that attribute a name beginning with '.' reads as
// hidden and every regular file carries the archive bit.
//
// By exact host path too (for runs that keep host attributes), a final
// link not followed.
//
// Relies on stat/lstat/chmod, getxattr/fgetxattr/setxattr and utimensat. The extended
// attribute's text is untrusted (any program can write it): it is parsed
// strictly and ignored when malformed.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>

#include <string>

#include "dos/HostFiles.h"
#include "dos/HostNames.h"

namespace dos {
namespace {

constexpr char DOS_ATTRIBUTE_NAME[] = "user.DOSATTRIB";
constexpr std::uint8_t STORED_BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// The stored bits from the attribute's text (n bytes, or a failed read's
// -1), or false when that is no well-formed stored value.
bool parse_stored_bits(char* text, ssize_t n, std::uint8_t& bits) {
    if (n < 3) return false;
    text[n] = '\0';
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    unsigned value = 0;
    ssize_t i = 2;
    for (; i < n && text[i]; ++i) {
        char c = text[i];
        int digit = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0 || value > 0xFFFF) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    if (i == 2) return false;
    bits = static_cast<std::uint8_t>(value & STORED_BITS);
    return true;
}

// The text of a stored value ("0x6", "0x20"): its length.
std::size_t stored_bits_text(unsigned value, char text[4]) {
    const char* digits = "0123456789abcdef";
    if (value < 16) {  // written as "0x6", not "0x06"
        text[0] = '0', text[1] = 'x', text[2] = digits[value];
        return 3;
    }
    text[0] = '0', text[1] = 'x', text[2] = digits[value >> 4], text[3] = digits[value & 15];
    return 4;
}

// Room for any well-formed value; a longer text is malformed anyway.
constexpr std::size_t STORED_TEXT_SIZE = 64;

bool read_stored_bits(const std::string& host, std::uint8_t& bits) {
    char text[STORED_TEXT_SIZE];
    return parse_stored_bits(text, getxattr(host.c_str(), DOS_ATTRIBUTE_NAME, text, sizeof text - 1), bits);
}

bool read_stored_bits(int fd, std::uint8_t& bits) {
    char text[STORED_TEXT_SIZE];
    return parse_stored_bits(text, fgetxattr(fd, DOS_ATTRIBUTE_NAME, text, sizeof text - 1), bits);
}

// What the stored bits read as when nothing is stored.
std::uint8_t default_bits(bool dot_name, const struct stat& st) {
    std::uint8_t bits = 0;
    if (dot_name) bits |= ATTR_HIDDEN;
    if (S_ISREG(st.st_mode)) bits |= ATTR_ARCHIVE;
    return bits;
}

std::uint8_t default_bits(const std::string& host, const struct stat& st) {
    return default_bits(detail::host_base_name(host)[0] == '.', st);
}

// The attribute byte from the stored bits (when has_stored) or their
// defaults, and the permissions and kind of the file.
std::uint8_t attributes_from(bool has_stored, std::uint8_t stored, bool dot_name, const struct stat& st) {
    std::uint8_t a = has_stored ? stored : default_bits(dot_name, st);
    if (!(st.st_mode & S_IWUSR)) a |= ATTR_READ_ONLY;
    if (S_ISDIR(st.st_mode)) a |= ATTR_DIRECTORY;
    return a;
}

std::uint8_t attributes_of(const std::string& host, const struct stat& st) {
    std::uint8_t stored = 0;
    const bool has_stored = read_stored_bits(host, stored);
    return attributes_from(has_stored, stored, detail::host_base_name(host)[0] == '.', st);
}

bool set_read_only(const std::string& host, const struct stat& st, bool read_only) {
    // A directory without write permission would refuse new files: its
    // read-only bit is not carried over.
    if (S_ISDIR(st.st_mode)) return true;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = read_only ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    return wanted == mode || chmod(host.c_str(), wanted) == 0;
}

bool set_stored_bits(const std::string& host, const struct stat& st, std::uint8_t bits) {
    std::uint8_t stored;
    bool has_stored = read_stored_bits(host, stored);
    if (has_stored ? stored == bits : default_bits(host, st) == bits) return true;
    char text[4];
    const std::size_t n = stored_bits_text(bits | (S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : 0), text);
    if (setxattr(host.c_str(), DOS_ATTRIBUTE_NAME, text, n, 0) == 0)
        return true;
    // Not storable here: fine only if the bits read back as wanted anyway.
    return (read_stored_bits(host, stored) ? stored : default_bits(host, st)) == bits;
}

// Sets the attributes of the file at host, whose stat is st. The extended
// attribute is written while the file is writable: it is made writable
// first when read-only is cleared, read-only last when it is set.
bool set_attributes_at(const std::string& host, const struct stat& st, std::uint8_t attributes) {
    const bool read_only = attributes & ATTR_READ_ONLY;
    if (!read_only && !set_read_only(host, st, false)) return false;
    const bool stored = set_stored_bits(host, st, attributes & STORED_BITS);
    return (!read_only || set_read_only(host, st, true)) && stored;
}

}  // namespace

namespace detail {

std::uint8_t host_attributes(const std::string& host, const struct stat& st) {
    return attributes_of(host, st);
}

std::uint8_t open_file_attributes(int fd, bool dot_name, const struct stat& st) {
    std::uint8_t stored = 0;
    const bool has_stored = read_stored_bits(fd, stored);
    return attributes_from(has_stored, stored, dot_name, st);
}

bool set_open_file_attributes(int fd, bool dot_name, std::uint8_t attributes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::uint8_t stored;
    const std::uint8_t bits = attributes & STORED_BITS;
    bool ok = true;
    const bool has_stored = read_stored_bits(fd, stored);
    if (has_stored ? stored != bits : default_bits(dot_name, st) != bits) {
        char text[4];
        const std::size_t n = stored_bits_text(bits | (S_ISDIR(st.st_mode) ? ATTR_DIRECTORY : 0), text);
        if (fsetxattr(fd, DOS_ATTRIBUTE_NAME, text, n, 0) != 0)
            ok = (read_stored_bits(fd, stored) ? stored : default_bits(dot_name, st)) == bits;
    }
    // Read-only last: the extended attribute needs a writable file.
    if (S_ISDIR(st.st_mode)) return ok;
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (attributes & ATTR_READ_ONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    return (wanted == mode || fchmod(fd, wanted) == 0) && ok;
}

bool set_new_file_attributes(int fd, bool dot_name, std::uint8_t attributes, mode_t mode) {
    const std::uint8_t bits = attributes & STORED_BITS;
    const std::uint8_t defaults = static_cast<std::uint8_t>((dot_name ? ATTR_HIDDEN : 0) | ATTR_ARCHIVE);
    bool ok = true;
    if (bits != defaults) {
        char text[4];
        const std::size_t n = stored_bits_text(bits, text);
        ok = fsetxattr(fd, DOS_ATTRIBUTE_NAME, text, n, 0) == 0;
    }
    // Read-only last: the extended attribute needs a writable file.
    const mode_t wanted = (attributes & ATTR_READ_ONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    return fchmod(fd, wanted) == 0 && ok;
}

bool set_open_file_time(int fd, DosDateTime when) {
    long long seconds;
    if (!host_time_from_dos(when, seconds)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return futimens(fd, times) == 0;
}

}  // namespace detail

bool get_attributes(const char* dos_path, std::uint8_t& attributes) {
    std::string host;
    struct stat st;
    if (!detail::host_path(dos_path, host) || stat(host.c_str(), &st) != 0) return false;
    attributes = attributes_of(host, st);
    return true;
}

bool set_attributes(const char* dos_path, std::uint8_t attributes) {
    std::string host;
    struct stat st;
    if (!detail::host_path(dos_path, host) || stat(host.c_str(), &st) != 0) return false;
    return set_attributes_at(host, st, attributes);
}

bool get_host_attributes(const std::string& host_path, std::uint8_t& attributes) {
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0) return false;
    attributes = S_ISLNK(st.st_mode) ? ATTR_ARCHIVE : attributes_of(host_path, st);
    return true;
}

bool set_host_attributes(const std::string& host_path, std::uint8_t attributes) {
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return attributes == ATTR_ARCHIVE;
    return set_attributes_at(host_path, st, attributes);
}

bool get_file_time(const char* dos_path, DosDateTime& when) {
    std::string host;
    struct stat st;
    if (!detail::host_path(dos_path, host) || stat(host.c_str(), &st) != 0) return false;
    when = detail::dos_time_from_host(st.st_mtim.tv_sec);
    return true;
}

bool set_file_time(const char* dos_path, DosDateTime when) {
    std::string host;
    long long seconds;
    if (!detail::host_path(dos_path, host) || !detail::host_time_from_dos(when, seconds))
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // DOS keeps one time; the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, host.c_str(), times, 0) == 0;
}

}  // namespace dos
