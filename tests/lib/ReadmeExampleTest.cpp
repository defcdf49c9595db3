// Proves that the C++ example of README.md runs as the README says (it
// lists the archive, copies it with the same names and tests the copy),
// and that the installed package serves programs: the same example built
// against the installed header and library, once through the CMake
// package (find_package(vak), vak::vak) and once through pkg-config.
#include <gtest/gtest.h>

#include <string>

#include "include/vak/vak.hpp"
#include "tests/lib/LibHelpers.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// An archive made by vak -k, and what the example must say about it.
std::string sample(const Scratch& dir) {
    write_text(dir / "docs/Read Me.txt", "read me, read me, read me\n");
    write_text(dir / "docs/sub/notes", std::string(5000, 'n'));
    EXPECT_EQ(run_vak({"a", "-k", "-s", "arc.vak", "docs"}, in_dir(dir.path())).status, 0);
    return dir.str("arc.vak");
}

void expect_copied(const Scratch& dir, const RunResult& run, const std::string& copy) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("docs/Read Me.txt"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 entries tested, 0 errors"), std::string::npos) << run.out;
    vak::Archive a = vak::Archive::open(dir.str(copy));
    ASSERT_NE(a.find("docs/sub/notes"), nullptr);
    EXPECT_EQ(a.find("docs/sub/notes")->host_name, "docs/sub/notes");
}

TEST(ReadmeExample, RunsAsTheReadmeSays) {
    Scratch dir("readme");
    const RunResult run = run_program(VAK_README_EXAMPLE_BINARY, {sample(dir), dir.str("copy.vak")});
    expect_copied(dir, run, "copy.vak");
    const RunResult usage = run_program(VAK_README_EXAMPLE_BINARY, {});
    EXPECT_EQ(usage.status, 2);
    const RunResult missing = run_program(VAK_README_EXAMPLE_BINARY, {dir.str("none.vak"), dir.str("c.vak")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("status 7"), std::string::npos) << missing.err;
}

TEST(ReadmeExample, BuildsAgainstTheInstalledPackage) {
#if defined(__SANITIZE_ADDRESS__)
    // The installed library carries the sanitizers' calls; a program built
    // against it without them cannot start.
    GTEST_SKIP() << "the library is built with the sanitizers";
#endif
    Scratch dir("installed");
    const std::string prefix = dir.str("prefix");
    const RunResult installed =
        run_program("/bin/sh", {"-c", "cmake --install " + quoted(VAK_BUILD_DIR) + " --prefix " + quoted(prefix)});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string archive = sample(dir);

    // pkg-config, the shared library found at run time through the path.
    const RunResult pc = run_program(
        "/bin/sh", {"-c", "PKG_CONFIG_PATH=" + quoted(prefix + "/lib/pkgconfig") + " && export PKG_CONFIG_PATH && c++ -std=c++17 -o " +
                              quoted(dir.str("by-pc")) + " " + quoted(VAK_README_EXAMPLE_SOURCE) +
                              " $(pkg-config --cflags --libs vak)"});
    ASSERT_EQ(pc.status, 0) << pc.out << pc.err;
    RunOptions with_path;
    with_path.env.push_back("LD_LIBRARY_PATH=" + prefix + "/lib");
    expect_copied(dir, run_program(dir.str("by-pc"), {archive, dir.str("pc-copy.vak")}, with_path), "pc-copy.vak");

    // The CMake package.
    write_text(dir / "project/CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.20)\nproject(example CXX)\nfind_package(vak 1 REQUIRED)\n"
               "add_executable(example " + std::string(VAK_README_EXAMPLE_SOURCE) +
                   ")\ntarget_link_libraries(example PRIVATE vak::vak)\n");
    const RunResult built = run_program(
        "/bin/sh", {"-c", "cmake -S " + quoted(dir.str("project")) + " -B " + quoted(dir.str("project/build")) +
                              " -DCMAKE_PREFIX_PATH=" + quoted(prefix) + " >/dev/null && cmake --build " +
                              quoted(dir.str("project/build"))});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expect_copied(dir, run_program(dir.str("project/build/example"), {archive, dir.str("cmake-copy.vak")}),
                  "cmake-copy.vak");
}

}  // namespace
