// The process's surroundings: environment strings and the program's own
// path.
//
// Relies on getenv and /proc/self/exe. argv0 comes from whoever started
// the program; it is only used as a path.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/Dos.h"

namespace dos {

const char* environment(const char* name) { return std::getenv(name); }

std::string own_program_path(const char* argv0) {
    if (argv0 && std::strchr(argv0, '/')) return argv0;
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return argv0 ? argv0 : "";
    path.resize(static_cast<std::size_t>(n));
    return path;
}

}  // namespace dos
