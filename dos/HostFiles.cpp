// Exact host paths (see HostFiles.h): lstat, readlink and directory
// reading on paths given byte for byte, and the substitute DOS name of a
// host name. The paths come from the user's tree being archived; the
// names read from directories are untrusted bytes and are only compared,
// copied and converted here.
#include "dos/HostFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/HostNames.h"

namespace dos {

bool host_stat(const std::string& host_path, HostStat& out) {
    out = HostStat{};
    struct stat st;
    if (host_path.empty() || lstat(host_path.c_str(), &st) != 0) return false;
    out.kind = S_ISREG(st.st_mode)   ? HostFileKind::regular
               : S_ISDIR(st.st_mode) ? HostFileKind::directory
               : S_ISLNK(st.st_mode) ? HostFileKind::symlink
                                     : HostFileKind::other;
    out.mode = static_cast<std::uint16_t>(st.st_mode & 07777);
    out.seconds = st.st_mtim.tv_sec;
    out.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.when = detail::dos_time_from_host(st.st_mtim.tv_sec);
    out.attributes = out.kind == HostFileKind::symlink ? ATTR_ARCHIVE : detail::host_attributes(host_path, st);
    return true;
}

bool host_link_text(const std::string& host_path, std::string& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(host_path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool host_directory_names(const std::string& host_dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(host_dir.empty() ? "." : host_dir.c_str());
    if (!d) return false;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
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

bool remove_host_file(const std::string& host_path) {
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;
    return unlink(host_path.c_str()) == 0;
}

bool running_as_root() { return geteuid() == 0; }

// Read once: nothing in the program changes the mask, and reading it means
// setting it for a moment, which another thread creating a file must never
// see.
std::uint16_t creation_mask() {
    static const std::uint16_t mask = [] {
        const mode_t m = umask(022);
        umask(m);
        return static_cast<std::uint16_t>(m & 07777);
    }();
    return mask;
}

bool File::open_exact(const std::string& host_path) {
    close();
    error_ = false;
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    adopt(fd, host_path);
    return true;
}

}  // namespace dos
