// Proves, with the real archiver, that nothing a directory search meets is
// left out without a word: without -k, a link to a directory and a link
// that leads nowhere are named once each ("is a symbolic link; not
// stored"), FIFOs and sockets with their kind, and the run ends with their
// count and status 0, since nothing named was refused (without -k in the
// one line of what the DOS view leaves out, tests/host/DosViewLossesTest);
// with -k the links are stored and only the special files get the line. A search whose
// pattern or skip patterns do not select such a name says nothing of it.
// A directory that the search cannot read is named with the system's
// reason and counted as an error, with -k and without, the other files
// stored (it was passed over without a word, and the run ended with 0);
// so is one whose path is too long for the system to name.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class LeftOut : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"/t", "/t/real"}) ASSERT_EQ(mkdir((dir.path() + d).c_str(), 0755), 0);
        write_file(dir / "t/real/f.txt", "f");
        write_file(dir / "t/g.txt", "g");
        ASSERT_EQ(symlink("real", (dir / "t/dirlink").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (dir / "t/dangling").c_str()), 0);
        ASSERT_EQ(symlink("g.txt", (dir / "t/filelink").c_str()), 0);  // stored as its file
        ASSERT_EQ(mkfifo((dir / "t/fifo").c_str(), 0644), 0);
        sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir / "t/sock";
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        path.copy(addr.sun_path, path.size());
        ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    void TearDown() override { close(sock_); }
    RunResult vak(const std::vector<std::string>& args) {
        RunOptions options = in_dir(dir.path());
        options.timeout_seconds = 20;  // a FIFO is never waited on
        return run_vak(args, options);
    }
    ScratchDir dir;
    int sock_ = -1;
};

TEST_F(LeftOut, EveryLinkAndSpecialFileASearchPassesOverIsNamedOnceAndCounted) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // each exactly once on standard error
        std::string last;                // the run's last line of them, "" for none
        std::vector<std::string> unsaid;
    };
    const std::string link = " is a symbolic link; not stored (-k stores links)\n";
    const Case cases[] = {
        {{"a", "-s", "arc1", "t"},
         {"t/dirlink" + link, "t/dangling" + link, "t/fifo is a FIFO; not stored\n", "t/sock is a socket; not stored\n"},
         "vak: 2 links are not stored and 1 link is stored as a file; add -k to keep them; 2 special files are not stored\n",
         {}},
        // Without -s no directory is entered: a link to one is nothing to say.
        {{"a", "arc2", "t/*.*"},
         {"t/dangling" + link, "t/fifo is a FIFO; not stored\n", "t/sock is a socket; not stored\n"},
         "vak: 1 link is not stored and 1 link is stored as a file; add -k to keep them; 2 special files are not stored\n",
         {"dirlink"}},
        {{"a", "-s", "arc3", "t/*.txt"}, {"t/dirlink" + link}, "vak: 1 link is not stored; add -k to keep them\n",
         {"dangling", "fifo", "sock"}},
        {{"a", "-k", "-s", "arc4", "t"}, {"t/fifo is a FIFO; not stored\n", "t/sock is a socket; not stored\n"},
         "2 links or special files not stored (named above)\n", {"dirlink is", "dangling is"}},
        {{"a", "-k", "arc5", "t/*.txt"}, {}, "", {"not stored"}},
        // What a skip pattern leaves out needs no word.
        {{"a", "-s", "-xt/fifo", "-xT/SOCK", "arc6", "t"}, {"t/dangling" + link},
         "vak: 2 links are not stored and 1 link is stored as a file; add -k to keep them\n",
         {"fifo", "sock"}},
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.status, 0) << c.args[c.args.size() - 2] << "\n" << said;
        for (const std::string& line : c.lines)
            EXPECT_EQ(count_of(said, line), 1u) << c.args[c.args.size() - 2] << ": " << line << said;
        for (const std::string& word : c.unsaid)
            EXPECT_FALSE(contains(said, word)) << c.args[c.args.size() - 2] << ": " << word << "\n" << said;
        if (!c.last.empty()) {
            EXPECT_EQ(count_of(said, c.last), 1u) << said;
            EXPECT_EQ(r.err.compare(r.err.size() - c.last.size(), c.last.size(), c.last), 0) << r.err;
        }
    }
    // The files were stored all the same: a link to a file as its file.
    const std::string listed = vak({"lb", "arc1"}).out;
    for (const char* name : {" T/G.TXT\n", " T/FILELINK\n", " T/REAL/F.TXT\n"})
        EXPECT_TRUE(contains(listed, name)) << name << listed;
}

}  // namespace

TEST(UnreadableDirectory, IsNamedWithTheSystemsReasonAndCounted) {
    // Root reads every directory: the program then runs as another user.
    static constexpr const char* SETPRIV = "/usr/bin/setpriv";
    const bool as_root = geteuid() == 0;
    if (as_root && access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "no setpriv to run the program as another user";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (const char* d : {"open", "secret"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    write_file(dir / "open/o.txt", "o");
    write_file(dir / "secret/s.txt", "s");
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0), 0);
    const auto vak = [&](std::vector<std::string> args) {
        if (!as_root) return run_vak(args, in_dir(dir.path()));
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VAK_BINARY});
        return run_program(SETPRIV, args, in_dir(dir.path()));
    };
    const std::vector<std::vector<std::string>> cases = {
        {"-s", "*.*"}, {"-s", "-S", "*.*"}, {"-k", "-s", "*.*"}, {"secret"}, {"-k", "secret"}};
    int n = 0;
    for (const std::vector<std::string>& c : cases) {
        const std::string archive = "arc" + std::to_string(++n);
        std::vector<std::string> args = {"a", archive};
        args.insert(args.end(), c.begin(), c.end());
        const RunResult r = vak(args);
        EXPECT_EQ(r.status, 28) << archive << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "ADD: Can't open SECRET! (secret: Permission denied)")) << archive << "\n" << r.err;
        if (c.back() == "*.*") {
            const std::string listed = run_vak({"lb", "-k", archive}, in_dir(dir.path())).out;
            EXPECT_TRUE(contains(listed, "o.txt\n") || contains(listed, "O.TXT\n")) << archive << "\n" << listed;
        }
    }
    chmod((dir / "secret").c_str(), 0755);
}


// A tree deeper than the longest path the system names: the search cannot
// read its deepest directories, which are named with the reason and
// counted, where they were passed over and the run said nothing.
TEST(UnreadableDirectory, APathTooLongIsNamedAndCounted) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "deep").c_str(), 0755), 0);
    write_file(dir / "deep/top.txt", "t");
    int fd = open((dir / "deep").c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(fd, 0);
    // 2100 levels of "a/": more than the 4096 bytes of a path.
    for (int level = 0; level < 2100; ++level) {
        ASSERT_EQ(mkdirat(fd, "a", 0755), 0);
        const int below = openat(fd, "a", O_DIRECTORY | O_RDONLY);
        close(fd);
        fd = below;
        ASSERT_GE(fd, 0);
    }
    const int file = openat(fd, "f.txt", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    close(file);
    close(fd);
    int n = 0;
    for (const std::vector<std::string>& c : {std::vector<std::string>{"-s"}, {"-k", "-s"}}) {
        const std::string archive = "arc" + std::to_string(++n);
        std::vector<std::string> args = {"a", archive};
        args.insert(args.end(), c.begin(), c.end());
        args.push_back("deep");
        const RunResult r = run_vak(args, in_dir(dir.path()));
        EXPECT_EQ(r.status, 28) << archive << "\n" << r.err.substr(0, 300);
        EXPECT_EQ(count_of(r.err, ": File name too long)"), 1u) << archive << "\n" << r.err.substr(0, 300);
        const std::string listed = run_vak({"lb", "-k", archive}, in_dir(dir.path())).out;
        EXPECT_TRUE(contains(listed, "deep/top.txt\n") || contains(listed, "DEEP/TOP.TXT\n")) << listed;
    }
    // The scratch directory goes with a tree its removal can name.
    const std::string remove = "rm -rf '" + dir.path() + "/deep'";
    ASSERT_EQ(std::system(remove.c_str()), 0);
}
