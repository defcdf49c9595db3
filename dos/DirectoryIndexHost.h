// Internal to dos/: the system side of DirectoryIndex. DirectoryIndex.cpp
// keeps the names by their DOS form; reading the names of an open
// directory is declared here and defined once a system
// (DirectoryIndexHost.cpp, and its Windows twin in win32/).
//
// Host names are untrusted: they are handed to the sink as they are and
// only compared there.
#pragma once

namespace dos::detail::index_host {

// Takes the names of a directory as they are read.
class NameSink {
public:
    virtual void name(const char* host_name) = 0;

protected:
    ~NameSink() = default;
};

// Reads the names of the directory open as dir_fd into the sink; a
// directory that cannot be read gives none.
void read_names(int dir_fd, NameSink& sink);

}  // namespace dos::detail::index_host
