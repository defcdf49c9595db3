// Replays the seeds of the host-block fuzz target through the target
// itself, as a plain test: each seed is a block vak wrote, so each must be
// read, built again and read back equal (the target aborts otherwise).
// Inputs kept in fuzz/regressions/host_block_fuzz/ are replayed too.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/host_block_fuzz.cpp"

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

std::string bytes_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(HostBlockFuzzReplay, SeedsParseAndRebuild) {
    const std::string source = VAK_SOURCE_DIR;
    const std::vector<std::string> seeds = files_in(source + "/fuzz/seeds/host_block_fuzz");
    ASSERT_FALSE(seeds.empty());
    for (const std::string& path : seeds) {
        SCOPED_TRACE(path);
        const std::string bytes = bytes_of(path);
        BlockData block;
        block.type = BLOCK_HOST_ATTRIBUTES;
        block.data.assign(bytes.begin(), bytes.end());
        HostAttributes host;
        EXPECT_TRUE(parse_host_block(block, host));  // vak wrote it
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
    for (const std::string& path : files_in(source + "/fuzz/regressions/host_block_fuzz")) {
        SCOPED_TRACE(path);
        const std::string bytes = bytes_of(path);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}
