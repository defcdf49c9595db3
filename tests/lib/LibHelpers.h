// Small helpers of the library's tests: a scratch directory removed at the
// end, files written and read whole, and the program run beside them.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/RunProgram.h"

class Scratch {
public:
    explicit Scratch(const std::string& tag) {
        char pattern[128];
        std::snprintf(pattern, sizeof pattern, "/tmp/vak-lib-%s-XXXXXX", tag.c_str());
        path_ = ::mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return std::filesystem::path(path_) / rel; }
    std::string str(const std::string& rel) const { return (*this / rel).string(); }

private:
    std::string path_;
};

// While it lives, $TMPDIR names a folder of the test's own (made here), so
// that what the library puts there can be counted; only for a test that
// runs no other thread meanwhile.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& path) {
        std::filesystem::create_directories(path);
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (old) saved_ = old;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (had_) ::setenv("TMPDIR", saved_.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

inline void write_text(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Equal bytes; else where they first differ (archives are long and binary).
inline ::testing::AssertionResult same_bytes(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                         << at;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
