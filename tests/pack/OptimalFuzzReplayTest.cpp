// Replays the seeds of the optimal-parsing fuzz target through the target
// itself, as a plain test: each must pack and unpack to itself (the
// target aborts on any finding). The inputs kept in fuzz/regressions/ for
// this target, when there are any, are replayed the same way.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/optimal_roundtrip_fuzz.cpp"

namespace {

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> paths;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') paths.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return paths;
}

}  // namespace

TEST(OptimalFuzzReplay, SeedsAndRegressionsRoundTrip) {
    const std::string source = VAK_SOURCE_DIR;
    std::vector<std::string> inputs = files_in(source + "/fuzz/seeds/optimal_roundtrip_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : files_in(source + "/fuzz/regressions/optimal_roundtrip_fuzz")) inputs.push_back(path);
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        std::ifstream f(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}
