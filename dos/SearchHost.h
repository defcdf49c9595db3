// Internal to dos/: the system side of DirectorySearch. Search.cpp holds
// the DOS rules (which names a pattern selects, which attributes a mask
// lets through, names with no DOS form, the order of the results); reading
// a directory is declared here and defined once a system (SearchHost.cpp,
// and its Windows twin in win32/).
//
// Host names are untrusted: they are handed to the sink as they are, and
// the sink alone decides what they become.
#pragma once
#include <string>

#include "dos/Dos.h"

namespace dos::detail::search_host {

// Takes the entries of a directory as they are read.
class EntrySink {
public:
    // An entry a search may report, by its host name (dot: "." or "..").
    // Null when it is not to be described; else the result whose
    // attributes, time and size the reader fills before it calls end().
    virtual FindResult* begin(const char* host_name, bool dot, bool directory) = 0;
    virtual void end() = 0;
    // An entry a search leaves out (see DirectorySearch::left_out).
    virtual void left_out(const char* host_name, UnstoredKind kind, bool directory_link) = 0;

protected:
    ~EntrySink() = default;
};

// Reads the directory at the host path into the sink: its plain files and
// directories, a link to a file as the file it leads to, and "." and ".."
// but in the root; a link to a directory, a dangling link, a FIFO, a
// socket or a device as left out. False when the directory cannot be read.
bool read_directory(const std::string& host, EntrySink& sink);

// Reads the one entry of the directory at the host path whose host name is
// name exactly, as read_directory would read it (never "." or ".."). False
// when the directory holds no entry of that name.
bool read_entry(const std::string& host, const std::string& name, EntrySink& sink);

}  // namespace dos::detail::search_host
