// Operations on names: remove, the target of a link, whether a directory
// takes new files, rename, the permissions of a replacement,
// make a directory, existence and kind, whether two paths share a file
// system, the current directory and the (absent) volume label.
//
// Relies on POSIX unlink/rename/mkdir/stat/realpath/access/getcwd. Names come from callers
// and archives (untrusted) and all go through host_path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/HostFiles.h"
#include "dos/HostNames.h"

namespace dos {

bool remove_file(const char* dos_path) {
    std::string host;
    struct stat st;
    // lstat looks at the name itself, so for a symbolic link the link is removed and its target
    // stays, even when the link dangles.
    if (!detail::host_path(dos_path, host) || lstat(host.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
    // A read-only file cannot be deleted, as on DOS.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;
    return unlink(host.c_str()) == 0;
}

// Every failure gives back dos_path unchanged: no host form, nothing there, not a link, a dangling
// link, or a target that code page 437 cannot express.
std::string link_target(const char* dos_path) {
    std::string host, dos;
    struct stat st;
    if (!detail::host_path(dos_path, host) || lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return dos_path;
    // realpath follows the whole chain of links to an absolute path and allocates the result,
    // which has to be freed here whether or not the conversion succeeds.
    char* real = realpath(host.c_str(), nullptr);
    if (!real) return dos_path;
    const bool named = utf8_to_cp437(real, dos);
    std::free(real);
    return named ? dos : std::string(dos_path);
}

bool directory_writable(const char* dos_dir) {
    // An empty name stands for the current directory; host_path would refuse it.
    std::string host = ".";
    if (*dos_dir && !detail::host_path(dos_dir, host)) return false;
    struct stat st;
    // Making an entry takes search permission as well as write permission on the directory.
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(host.c_str(), W_OK | X_OK) == 0;
}

// An existing file at the new name is replaced in one step; a move to another file system fails.
bool rename_file(const char* from, const char* to) {
    std::string host_from, host_to;
    return detail::host_path(from, host_from) && detail::host_path(to, host_to) &&
           rename(host_from.c_str(), host_to.c_str()) == 0;
}

bool take_permissions_of(const char* dos_path, const char* replaced) {
    std::string host, host_replaced;
    if (!detail::host_path(dos_path, host)) return false;
    struct stat st;
    mode_t mode;
    // stat follows a link, so the bits come from the file behind the replaced name.
    if (detail::host_path(replaced, host_replaced) && stat(host_replaced.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // With nothing to copy from, the file gets what a newly created one would: a mask of 022
        // gives 0644.
        mode = 0666 & ~mode_t(creation_mask());
    }
    return chmod(host.c_str(), mode) == 0;
}

bool make_directory(const char* dos_path) {
    std::string host;
    return detail::host_path(dos_path, host) && mkdir(host.c_str(), 0777) == 0;
}

bool exists(const char* dos_path) {
    std::string host;
    struct stat st;
    // Because stat follows links, a dangling link counts as absent here, though remove_file can
    // still delete it.
    return detail::host_path(dos_path, host) && stat(host.c_str(), &st) == 0;
}

bool is_directory(const char* dos_path) {
    std::string host;
    struct stat st;
    return detail::host_path(dos_path, host) && stat(host.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

FileKind file_kind(const char* dos_path) {
    std::string host;
    struct stat st;
    // A name that leads somewhere as given is what host_path gives: one
    // look at it instead of two. Otherwise its components are looked up.
    const bool found = (detail::literal_host_path(dos_path, host) && stat(host.c_str(), &st) == 0) ||
                       (detail::host_path(dos_path, host) && stat(host.c_str(), &st) == 0);
    if (!found) return FileKind::missing;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    return S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
}

StreamKind stream_kind(const char* dos_path) {
    std::string host;
    struct stat st;
    if (!detail::host_path(dos_path, host) || stat(host.c_str(), &st) != 0) return StreamKind::missing;
    if (S_ISREG(st.st_mode)) return StreamKind::regular;
    if (S_ISDIR(st.st_mode)) return StreamKind::directory;
    if (S_ISFIFO(st.st_mode)) return StreamKind::fifo;
    return S_ISCHR(st.st_mode) ? StreamKind::character_device : StreamKind::other;
}

StandardStream standard_stream_named(const std::string& name) {
    if (name == "-") return StandardStream::either;
    for (const char* input : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"})
        if (name == input) return StandardStream::input;
    for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})
        if (name == output) return StandardStream::output;
    return StandardStream::none;
}

// The parent directories are compared, so neither file has to exist yet.
bool same_file_system(const char* a, const char* b) {
    std::string host_a, host_b;
    struct stat sa, sb;
    return detail::host_path(a, host_a) && detail::host_path(b, host_b) &&
           stat(detail::parent_of(host_a).c_str(), &sa) == 0 &&
           stat(detail::parent_of(host_b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Inode numbers are unique only within one device, so both must match. Hard links and links to the
// same file count as the same; a missing file never does.
bool same_file(const char* a, const char* b) {
    std::string host_a, host_b;
    struct stat sa, sb;
    return detail::host_path(a, host_a) && detail::host_path(b, host_b) &&
           stat(host_a.c_str(), &sa) == 0 && stat(host_b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool current_directory(std::string& out, char separator) {
    std::string cwd(256, '\0');
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return false;
        cwd.resize(cwd.size() * 2);
    }
    // Drops the unused NUL padding, so that size() ends the loop below at the real path.
    cwd.resize(cwd.find('\0'));
    out.clear();
    std::string shown;
    // With '\\' as separator, "/home/me" yields "home" (1 to 5), then "me" (6 to 8), giving
    // "HOME\ME"; the root leaves out empty.
    std::size_t start = 1;  // past the root's separator
    while (start < cwd.size()) {
        std::size_t end = cwd.find('/', start);
        if (end == std::string::npos) end = cwd.size();
        // One component without a DOS form fails the whole call, and out then holds only the
        // components before it.
        if (!detail::dos_form_of_host_name(cwd.substr(start, end - start).c_str(), shown))
            return false;
        if (!out.empty()) out += separator;
        out += shown;
        start = end + 1;
    }
    return true;
}

bool volume_label(std::string&, DosDateTime&, std::uint32_t&) {
    return false;  // Linux drives carry no DOS volume label
}

}  // namespace dos
