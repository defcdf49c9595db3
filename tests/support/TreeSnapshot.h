// What a tree on disk holds, for tests that compare a tree given back by
// extraction with the one that was stored, and the stamps those tests
// set. POSIX only: the Windows tests do not use it.
#pragma once
#include <map>
#include <string>

// Path by path below root (relative, with '/'): mode, modification time to
// the nanosecond, and the bytes of a file or the text of a link; the
// directories are among them, so their times are compared too.
std::map<std::string, std::string> tree_snapshot(const std::string& root);

// Sets path's access and modification times, not following a link.
void set_host_time(const std::string& path, long long seconds, long nanoseconds);
