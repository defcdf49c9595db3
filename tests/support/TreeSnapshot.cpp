// Tree snapshots for the tests (see TreeSnapshot.h).
#include "tests/support/TreeSnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/RunProgram.h"

namespace {

// Walks a directory tree recursively and describes every entry in one string, keyed by its
// relative path, so two trees can be compared as maps. tree_snapshot starts the walk with an empty
// rel, and all levels fill the same map; set_host_time sets the stamps such comparisons look at.
void snapshot_below(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // Links are described themselves and never entered, so a link to a parent cannot cause
        // endless recursion.
        lstat((root + "/" + path).c_str(), &st);
        // st_mode includes the file type: a 0644 file stamped 5 s and 7 ns begins "33188 5.7 ".
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode)) {
            char text[256];
            // readlink adds no terminating null, so the length comes from n.
            const ssize_t n = readlink((root + "/" + path).c_str(), text, sizeof text);
            what += "-> " + std::string(text, n > 0 ? n : 0);
        } else if (S_ISREG(st.st_mode)) {
            what += read_file(root + "/" + path);
        } else if (S_ISDIR(st.st_mode)) {
            snapshot_below(root, path, out);
        }
        out[path] = what;
    }
    closedir(d);
}

}  // namespace

std::map<std::string, std::string> tree_snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    snapshot_below(root, "", out);
    return out;
}

void set_host_time(const std::string& path, long long seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
