// Replays the fuzzing inputs kept in the repository through the real vak
// program: every seed of the read-path target (archives made by vak
// itself) must list, test and extract cleanly, and every input kept in
// fuzz/regressions/ (each one once made a fuzz target fail) must end with
// an orderly exit status, with no sanitizer report, no crash, no hang, and
// nothing written outside the extraction directory. The file is named as
// the fuzz target names it: FUZZ.VAK when it begins with the archive
// magic, FUZZ.EXE (a self-extractor to search) otherwise.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/Errors.h"
#include "format/archive_format.h"
#include "tests/support/RunProgram.h"

namespace {

const std::string SOURCE = VAK_SOURCE_DIR;

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> paths;
    for (const std::string& name : entries_of(dir)) paths.push_back(dir + "/" + name);
    return paths;
}

bool is_orderly_status(int status) {
    return (status >= 0 && status < ERROR_CODE_COUNT) || status == 128 || status == 129;
}

bool has_sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

struct Replay {
    RunResult result;
    std::vector<std::string> beside;  // what stands next to the extraction directory
};

// Runs "vak CMD NAME" on bytes in a directory of its own, inside a folder
// that must hold nothing else afterwards.
Replay replay(const std::string& bytes, const std::string& command) {
    ScratchDir scratch;
    const std::string inside = scratch / "inside";
    mkdir(inside.c_str(), 0700);
    const bool plain = bytes.size() >= ARCHIVE_MAGIC_SIZE &&
                       is_archive_magic(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    const std::string name = plain ? "FUZZ.VAK" : "FUZZ.EXE";
    write_file(inside + "/" + name, bytes);
    RunOptions options = in_dir(inside);
    options.timeout_seconds = 60;
    Replay r;
    r.result = run_vak({command, name}, options);
    for (const std::string& entry : entries_of(scratch.path()))
        if (entry != "inside") r.beside.push_back(entry);
    return r;
}

constexpr const char* COMMANDS[] = {"l", "v", "t", "x", "e"};

TEST(FuzzReplay, SeedsListTestAndExtractCleanly) {
    const std::vector<std::string> seeds = files_in(SOURCE + "/fuzz/seeds/read_path_fuzz");
    ASSERT_FALSE(seeds.empty());
    for (const std::string& path : seeds) {
        for (const char* command : COMMANDS) {
            SCOPED_TRACE(path + " " + command);
            const Replay r = replay(read_file(path), command);
            EXPECT_EQ(r.result.status, 0) << r.result.err;
            EXPECT_FALSE(has_sanitizer_report(r.result.err)) << r.result.err;
            EXPECT_TRUE(r.beside.empty());
        }
    }
}

TEST(FuzzReplay, RegressionInputsEndInOrder) {
    for (const std::string& path : files_in(SOURCE + "/fuzz/regressions")) {
        for (const char* command : COMMANDS) {
            SCOPED_TRACE(path + " " + command);
            const Replay r = replay(read_file(path), command);
            EXPECT_TRUE(is_orderly_status(r.result.status)) << r.result.status << "\n" << r.result.err;
            EXPECT_FALSE(has_sanitizer_report(r.result.err)) << r.result.err;
            EXPECT_TRUE(r.beside.empty());
        }
    }
}

}  // namespace
