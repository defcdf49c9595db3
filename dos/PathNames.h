// Path helpers on DOS names: where the base name of a path begins, the
// case of an extension added to a typed name, and a path made absolute.
// Relies on the current directory of the file system layer; the paths
// come from the command line and from directory searches (untrusted) and
// are only read as texts.
#pragma once
#include <cstddef>
#include <string>

namespace dos {

// Where the base name (name and extension) of a path begins: after its
// last separator, else after its first ':', else at 0.
std::size_t base_name_start(const std::string& name);

// An extension given in upper case, in lower case when the typed name
// holds no upper-case letter: names are kept as typed, and a name typed
// in lower case gets a lower-case extension (".vak", ".exe").
std::string with_extension_case(const std::string& typed, const char* upper_extension);

// path made absolute, with "." and ".." resolved: drive, separator, the
// components, with sep between them. False when the current directory
// cannot be read, or the path names another drive.
bool make_full_path(const std::string& path, char sep, std::string& full);

}  // namespace dos
