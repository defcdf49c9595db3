// A test fixture that runs each test inside a fresh scratch directory (the
// current directory is changed for the test and restored afterwards), with
// small helpers to make host files, links and directories by host name.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/RunProgram.h"

class InScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

    static void make_dir(const std::string& host) { ASSERT_EQ(mkdir(host.c_str(), 0755), 0); }
    static void make_link(const std::string& target, const std::string& host) {
        ASSERT_EQ(symlink(target.c_str(), host.c_str()), 0);
    }
    const ScratchDir& scratch() const { return dir_; }

private:
    ScratchDir dir_;
    std::string old_cwd_;
};
