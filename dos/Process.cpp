// The process's surroundings: environment strings and the program's own
// path, both turned into DOS names (code page 437).
//
// Relies on getenv and /proc/self/exe. argv0 and the environment come
// from whoever started the program; they are only converted and used as
// names.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos/Dos.h"

namespace dos {

const char* environment(const char* name) {
    // The converted values live as long as the program, so callers may
    // keep the pointers, as they could keep getenv's.
    static std::map<std::string, std::string> converted;
    const char* value = std::getenv(name);
    if (!value) return nullptr;
    std::string& slot = converted[name];
    slot = argument_to_cp437(value);
    return slot.c_str();
}

std::string own_program_path(const char* argv0) {
    std::string dos_name;
    if (argv0 && std::strchr(argv0, '/') && utf8_to_cp437(argv0, dos_name)) return dos_name;
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return argument_to_cp437(n > 0 ? path : argv0 ? argv0 : "");
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    out.reserve(std::size_t(argc));
    for (int i = 0; i < argc; ++i) out.push_back(argument_to_cp437(argv[i]));
    return out;
}

std::vector<std::string> host_program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace dos
