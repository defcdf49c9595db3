// The staging helpers of dos/Staging.h on Windows, where a thread has no
// working directory of its own: nothing is staged, and the library says
// that it cannot give a run names of its choosing there.
#include "dos/Staging.h"

#include "dos/HostFiles.h"

namespace dos {

ThreadDirectory::ThreadDirectory(const std::string&) {}
ThreadDirectory::~ThreadDirectory() = default;

bool make_staging_directory(const std::string&, const char*, std::string&) { return false; }
bool make_host_parents(const std::string&) { return false; }
bool write_staged_file(const std::string&, const void*, std::size_t, std::int64_t) { return false; }
bool stage_host_tree(const std::string&, const std::string&, bool, const std::string&) { return false; }
bool remove_host_tree(const std::string&) { return false; }

std::string temporary_host_directory() { return ""; }

std::string absolute_host_path(const std::string& host_path) {
    if (host_path.size() >= 2 && host_path[1] == ':') return host_path;
    std::string cwd;
    if (!host_current_directory(cwd)) return host_path;
    if (cwd.empty() || (cwd.back() != '/' && cwd.back() != '\\')) cwd += '\\';
    return cwd + host_path;
}

}  // namespace dos
