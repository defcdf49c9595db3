// The POSIX side of DirectoryIndex (see DirectoryIndexHost.h): the names
// of an open directory, read through openat and fdopendir. Host names are
// untrusted and only handed on.
#include "dos/DirectoryIndexHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos::detail::index_host {

void read_names(int dir_fd, NameSink& sink) {
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing && fd >= 0) close(fd);
    if (!listing) return;
    while (const dirent* e = readdir(listing)) sink.name(e->d_name);
    closedir(listing);
}

}  // namespace dos::detail::index_host
