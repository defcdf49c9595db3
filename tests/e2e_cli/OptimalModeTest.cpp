// Proves with the real program that -q+ archives are ordinary archives:
// vak t finds every entry sound, vak x gives back every file byte for
// byte, with the method left open and with each method forced; and that
// they are smaller than those of the default speed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

struct Input {
    const char* name;
    std::string bytes;
};

std::vector<Input> inputs() {
    std::mt19937 rng(19);
    std::string text, noise, runs;
    const char* words[] = {"archive ", "floppy ", "disk ", "packed ", "entry ", "\r\n"};
    while (text.size() < 60000) text += words[rng() % 6];
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>(rng());
    runs = std::string(3000, '\0') + std::string(500, 'x') + text.substr(0, 3000);
    return {{"TEXT.TXT", text}, {"NOISE.BIN", noise}, {"RUNS.BIN", runs}, {"ONE.TXT", "1"}};
}

}  // namespace

TEST(OptimalMode, ArchivesTestSoundAndExtractByteForByte) {
    ScratchDir dir;
    for (const Input& in : inputs()) write_file(dir / in.name, in.bytes);
    const RunOptions options = in_dir(dir.path());
    ASSERT_EQ(run_vak({"a", "DEFAULT", "*.*"}, options).status, 0);
    for (const char* switches : {"-q+", "-q+m1", "-q+m2", "-q+m3", "-q+m4"}) {
        SCOPED_TRACE(switches);
        const std::string arc = std::string("Q") + (switches[3] != '\0' ? switches + 4 : "");
        const RunResult add = run_vak({"a", switches, arc, "*.TXT", "*.BIN"}, options);
        ASSERT_EQ(add.status, 0) << add.out << add.err;
        const RunResult test = run_vak({"t", arc}, options);
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        const std::string out = dir / (arc + "OUT");
        const RunResult extract = run_vak({"x", arc, out + "/"}, options);
        ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
        for (const Input& in : inputs()) EXPECT_EQ(read_file(out + "/" + in.name), in.bytes) << in.name;
    }
    EXPECT_LT(read_file(dir / "Q.VAK").size(), read_file(dir / "DEFAULT.VAK").size());
}
