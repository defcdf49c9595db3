// Proves the install rules give a working product: the programs land in one
// bin directory with the manual page beside them, the bash completion lands
// where bash-completion looks and registers itself for vak, the zsh one in
// zsh's folder of completions, and the installed vak
// makes, extracts and turns into a self-extractor an archive, finding its
// stub next to itself.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/RunProgram.h"

TEST(Install, InstalledProgramsWorkTogether) {
    ScratchDir prefix;
    RunResult installed = run_program("/bin/sh", {"-c", std::string("cmake --install '") + VAK_BUILD_DIR +
                                                            "' --prefix '" + prefix.path() + "'"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string bin = prefix / "bin";
    for (const char* program : {"vak", "vakSFXjr", "vakSFX"})
        EXPECT_TRUE(file_exists(bin + "/" + program)) << program;
    EXPECT_TRUE(file_exists(prefix / "share/man/man1/vak.1"));
    // bash-completion's own folder under the prefix (share/bash-completion/
    // completions unless its pkg-config file names another).
    const RunResult completion = run_program(
        "/bin/sh", {"-c", "find '" + prefix.path() + "/share' -path '*bash-completion/*' -name vak -type f"});
    ASSERT_NE(completion.out, "") << "no completion installed";
    const std::string script = completion.out.substr(0, completion.out.find('\n'));
    const RunResult zsh = run_program(
        "/bin/sh", {"-c", "find '" + prefix.path() + "/share/zsh' -name _vak -type f"});
    EXPECT_NE(zsh.out, "") << "no zsh completion installed";
    if (file_exists("/bin/bash")) {
        const RunResult registered = run_program("/bin/bash", {"--norc", "-c", "source \"$0\" && complete -p vak", script});
        EXPECT_EQ(registered.status, 0) << registered.err;
        EXPECT_NE(registered.out.find("-F _vak"), std::string::npos) << registered.out;
    }

    ScratchDir work;
    write_file(work / "HELLO.TXT", "hello, installed world\n");
    const std::string vak = bin + "/vak";
    EXPECT_EQ(run_program(vak, {"a", "ARC", "HELLO.TXT"}, in_dir(work.path())).status, 0);
    EXPECT_EQ(run_program(vak, {"s", "ARC"}, in_dir(work.path())).status, 0);
    ASSERT_TRUE(file_exists(work / "ARC.EXE"));

    ScratchDir out;
    EXPECT_EQ(run_program(vak, {"x", "-o0", work / "ARC"}, in_dir(out.path())).status, 0);
    EXPECT_EQ(read_file(out / "HELLO.TXT"), "hello, installed world\n");
    ScratchDir unpacked;
    RunResult sfx = run_program(work / "ARC.EXE", {}, in_dir(unpacked.path()));
    EXPECT_EQ(sfx.status, 0) << sfx.err;
    EXPECT_EQ(read_file(unpacked / "HELLO.TXT"), "hello, installed world\n");
}
