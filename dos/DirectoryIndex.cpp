// DirectoryIndex (see DirectoryIndex.h): the names of each directory by
// their upper-case DOS form, read once through the system side
// (DirectoryIndexHost.h). Host names read from directories are untrusted
// and only compared.
#include "dos/DirectoryIndex.h"

#include "dos/DirectoryIndexHost.h"
#include "dos/HostNames.h"

namespace dos {
namespace {

void add_name(std::map<std::string, std::string>& names, const char* host_name) {
    std::string shown;
    if (!detail::dos_form_of_host_name(host_name, shown)) return;
    auto [at, added] = names.emplace(shown, host_name);
    if (!added && at->second.compare(host_name) > 0) at->second = host_name;
}

class AddNames final : public detail::index_host::NameSink {
public:
    explicit AddNames(std::map<std::string, std::string>& names) : names_(names) {}
    void name(const char* host_name) override { add_name(names_, host_name); }

private:
    std::map<std::string, std::string>& names_;
};

}  // namespace

std::string DirectoryIndex::find(int dir_fd, DirectoryKey key, const std::string& dos_name) {
    auto [dir, added] = directories_.emplace(key, Names{});
    if (added) {
        AddNames sink(dir->second);
        detail::index_host::read_names(dir_fd, sink);
    }
    std::string upper(dos_name);
    for (char& c : upper) c = static_cast<char>(detail::upper_dos_char(static_cast<std::uint8_t>(c)));
    const auto at = dir->second.find(upper);
    return at == dir->second.end() ? std::string() : at->second;
}

void DirectoryIndex::note(DirectoryKey key, const std::string& host_name) {
    const auto dir = directories_.find(key);
    if (dir != directories_.end()) add_name(dir->second, host_name.c_str());
}

}  // namespace dos
