// The case-folded index of every directory an extraction touches: for
// each directory (by its device and inode) the
// DOS form of each name it holds, mapped to the smallest host name of that
// form in byte order. Built from a directory the first time a name is not
// found there exactly, then kept up to date with the names the run makes,
// so a directory is read at most once per run. The index holds names only:
// every name found through it is looked at again without following links
// by its user, so it never leads across a link.
// Relies on directory reading; the names read are untrusted and only
// compared.
#pragma once
#include <map>
#include <string>

#include "dos/OutputTree.h"

namespace dos {

class DirectoryIndex final : public CaseIndex {
public:
    std::string find(int dir_fd, DirectoryKey key, const std::string& dos_name) override;
    void note(DirectoryKey key, const std::string& host_name) override;

private:
    using Names = std::map<std::string, std::string>;  // DOS form -> host name
    std::map<DirectoryKey, Names> directories_;
};

}  // namespace dos
