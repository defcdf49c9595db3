// What a program that drives adding runs itself needs to give a run names
// of its choosing: a directory of its own where files are put under those
// names (linked to the originals where the file system allows, else
// copied with their permission bits and times; links made again with
// their text), files written from memory, and a working directory for one
// thread (and the threads it starts), so that a run can read its names
// relative to such a directory while the process's own stays as it is.
//
// Host paths only ('/' between components, UTF-8). The names to stage
// under come from the library's caller and are checked by it before they
// come here (no absolute path, no ".." component); the trees mirrored are
// the caller's own files, read without following a final link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

// While it lives, the calling thread (and threads it starts) have host_dir
// as their working directory; the process's other threads keep theirs.
// ok() is false where the system gives a thread no directory of its own
// (the thread's directory is then unchanged).
class ThreadDirectory {
public:
    explicit ThreadDirectory(const std::string& host_dir);
    ~ThreadDirectory();
    ThreadDirectory(const ThreadDirectory&) = delete;
    ThreadDirectory& operator=(const ThreadDirectory&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Creates a directory of a new name (prefix and random characters) in
// host_parent ("" for the current directory), owner-only; its path goes
// to host_path.
bool make_staging_directory(const std::string& host_parent, const char* prefix, std::string& host_path);
// Makes every directory leading to host_path's last component.
bool make_host_parents(const std::string& host_path);
// Writes a new file at host_path (its directories made first) holding the
// n bytes at data, with the mode a new file gets; seconds >= 0: that
// modification time (no fraction), else the time it was written.
bool write_staged_file(const std::string& host_path, const void* data, std::size_t n, std::int64_t seconds);
// Puts what stands at from at to: a file linked or copied, a link made
// again, a directory made with its mode and time and, when recursive, its
// whole tree below it (else its files only). What stands at leave_out
// (a host path, "" for none; its final link not followed) is not staged
// wherever the tree holds it, under that name or another: the archive the
// staged names are added to replaces that file.
bool stage_host_tree(const std::string& from, const std::string& to, bool recursive,
                     const std::string& leave_out = "");
// Removes host_path and everything below it (links removed, not followed).
bool remove_host_tree(const std::string& host_path);
// The system's directory for temporary files ($TMPDIR, else /tmp).
std::string temporary_host_directory();
// The absolute form of a host path (the current directory in front of a
// relative one).
std::string absolute_host_path(const std::string& host_path);

}  // namespace dos
