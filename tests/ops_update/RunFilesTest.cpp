// Proves that is_run_file recognises the archive being updated under every
// spelling of its path and the run files of any run by their form, and
// nothing else (the quick test on the last part of a path must never let
// one of them through; a user's file named like the old lock is no run
// file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "cli/ProgramSettings.h"
#include "ops/RunSettings.h"
#include "ops/TempFiles.h"
#include "tests/support/RunProgram.h"

namespace {

class RunFiles : public ::testing::Test {
protected:
    void SetUp() override {
        mutable_run_settings() = RunSettings{};
        mutable_run_settings().command = 'A';
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        ASSERT_EQ(mkdir("SUB", 0755), 0);
        cwd_ = dir_.path();
        std::transform(cwd_.begin(), cwd_.end(), cwd_.begin(), ::toupper);
    }
    void TearDown() override {
        run_cleanup();
        EXPECT_EQ(chdir(old_), 0);
        free(old_);
    }
    ScratchDir dir_;
    char* old_ = nullptr;
    std::string cwd_;
};

TEST_F(RunFiles, EverySpellingOfTheRunsOwnFilesAndNothingElse) {
    lock_archive(run_settings(), "SUB/ARC.VAK", true);
    struct Case { std::string path; bool own; };
    const Case cases[] = {
        {"SUB/ARC.VAK", true},          {"sub/arc.vak", true},        {"./SUB/ARC.VAK", true},
        {"SUB/../SUB/ARC.VAK", true},   {"SUB//ARC.VAK", true},       {"C:SUB/ARC.VAK", true},
        {"C:" + cwd_ + "/SUB/ARC.VAK", true}, {cwd_ + "/SUB/ARC.VAK", true},
        {"SUB/ARC.VAK.LCK", false},     {"SUB/$AKQ7Z0X.$$$", true},   {"$AKIT$AK.VAK", true},
        {"OTHER/$AK$$KA$.LST", true},   {"$AK01234.VAK", true},       {"$AK0123.VAK", false},
        {"$AK01234.TXT", false},        {"$AK0123-.VAK", false},   {"ARC.VAK", false},           {"SUB/XARC.VAK", false},
        {"SUB/ARC.VA", false},          {"SUB/ARC.VAK/..", false},    {"SUB/.", false},
        {"SUB/", false},                {"D:SUB/ARC.VAK", false},     {"OTHER.C", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_run_file(c.path), c.own) << c.path;
}

TEST_F(RunFiles, BareNamesBesideTheArchive) {
    lock_archive(run_settings(), "ARC.VAK", true);
    EXPECT_TRUE(is_run_file("ARC.VAK"));
    EXPECT_TRUE(is_run_file("Arc.Vak"));
    EXPECT_TRUE(is_run_file("SUB/../ARC.VAK"));
    EXPECT_FALSE(is_run_file("ARC.VAK.LCK"));
    EXPECT_FALSE(is_run_file("SUB/ARC.VAK"));
    EXPECT_FALSE(is_run_file("RC.VAK"));
}

}  // namespace
