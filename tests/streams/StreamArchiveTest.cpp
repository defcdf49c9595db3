// Proves with the real program that an archive goes through standard
// output, standard input, a FIFO and a device as it does through a file:
// a - writes to standard output byte for byte the archive that a file of
// that name would hold (one thread or four, with -k and without, with an
// entry above the memory an entry's data is held in), and nothing else
// goes there; /dev/stdout is the same and gets no extension; x, t, l and
// v --json read a pipe to the same result as the file, workers and all,
// -k blocks and envelopes included, a self-extractor's stub passed over;
// a FIFO with a writer (and a reader) on the other side is read (written)
// once; a stream cut short ends as a file cut short does; and every
// command or switch that needs the archive again refuses a stream, as
// does a terminal for the archive's data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TreeSnapshot.h"

namespace {

// Incompressible bytes: an entry whose packed data is as large as the file.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class StreamArchive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "src/Sub").c_str(), 0750), 0);
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a text that packs well\n";
        write_file(dir / "src/ReadMe.txt", text);
        // Above the 1 MiB an entry's data is held in memory: it spills.
        write_file(dir / "src/Sub/Big.bin", noise((1u << 20) + 300000, 7));
        for (int i = 0; i < 40; ++i) write_file(dir / ("src/Sub/f" + std::to_string(i) + ".c"), text.substr(0, 100 * i));
        ASSERT_EQ(symlink("ReadMe.txt", (dir / "src/link").c_str()), 0);
        chmod((dir / "src/Sub/f3.c").c_str(), 0600);
    }

    RunResult vak(const std::vector<std::string>& args, const std::string& input = "") {
        RunOptions options = in_dir(dir.path());
        options.stdin_data = input;
        return run_vak(args, options);
    }

    // The archive of src as a file, with these switches.
    std::string file_form(const std::vector<std::string>& switches) {
        std::vector<std::string> args{"a", "-S"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.insert(args.end(), {"file.vak", "src"});
        const RunResult r = vak(args);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        const std::string bytes = read_file(dir / "file.vak");
        std::remove((dir / "file.vak").c_str());
        return bytes;
    }

    ScratchDir dir;
};

// What a reading command shows of the archive, less the banner and the
// announcement (which names it) and the footer's date (a stream has none).
std::vector<std::string> shown_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind("vak ", 0) != 0 && line.rfind("Processing ", 0) != 0) lines.push_back(line);
        at = end + 1;
    }
    // The footer of a listing ends with the archive file's date.
    if (!lines.empty() && lines.back().find("files.") != std::string::npos && lines.back().size() > 19 &&
        lines.back()[lines.back().size() - 3] == ':')
        lines.back().erase(lines.back().find_last_not_of(' ', lines.back().size() - 20) + 1);
    return lines;
}

TEST_F(StreamArchive, WritesToStandardOutputTheArchiveAFileWouldHold) {
    const std::vector<std::vector<std::string>> cases = {
        {"-j1"}, {"-j4"}, {"-j1", "-k"}, {"-j4", "-k"}, {"-m1"}, {"-j3", "-q+"},
    };
    for (const std::vector<std::string>& switches : cases) {
        const std::string expected = file_form(switches);
        std::vector<std::string> args{"a", "-S"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.insert(args.end(), {"-", "src"});
        const RunResult r = vak(args);
        EXPECT_EQ(r.status, 0) << switches[0] << r.err;
        EXPECT_TRUE(r.out == expected) << switches[0] << ": " << r.out.size() << " bytes, not " << expected.size();
        // Every line for people went to the console, here standard error.
        EXPECT_NE(r.err.find("Processing -."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("files."), std::string::npos) << r.err;
        EXPECT_TRUE(run_files_in(dir.path()).empty());
    }
    // /dev/stdout is standard output too, under its own name.
    const RunResult r = vak({"a", "-S", "-j1", "/dev/stdout", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == file_form({"-j1"}));
    EXPECT_FALSE(file_exists("/dev/stdout.vak"));
    EXPECT_FALSE(file_exists(dir / "-.VAK") || file_exists(dir / "-"));
}

TEST_F(StreamArchive, NothingAddedWritesNothing) {
    // As no archive file is made then, no archive comes out.
    const RunResult r = vak({"a", "-", "missing.txt"});
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(StreamArchive, ExtractsFromAPipeTheTreeThatWasStored) {
    for (const char* jobs : {"-j1", "-j4"}) {
        const RunResult stored = vak({"a", "-S", "-k", jobs, "-", "src"});
        ASSERT_EQ(stored.status, 0) << stored.err;
        const std::string out = std::string("out") + jobs;
        const RunResult x = vak({"x", jobs, "-", out + "/"}, stored.out);
        EXPECT_EQ(x.status, 0) << x.err << x.out;
        EXPECT_EQ(tree_snapshot(dir / (out + "/src")), tree_snapshot(dir / "src")) << jobs;
        // A name typed selects through the pipe as through the file.
        const RunResult one = vak({"x", jobs, "-", "src/Sub/Big.bin", out + "one/"}, stored.out);
        EXPECT_EQ(one.status, 0) << one.err << one.out;
        EXPECT_EQ(read_file(dir / (out + "one/src/Sub/Big.bin")), read_file(dir / "src/Sub/Big.bin"));
        EXPECT_FALSE(file_exists(dir / (out + "one/src/ReadMe.txt")));
    }
    // Without -k: e and p read the pipe too.
    const RunResult stored = vak({"a", "-S", "-", "src"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    const RunResult e = vak({"e", "-", "flat/"}, stored.out);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(read_file(dir / "flat/BIG.BIN"), read_file(dir / "src/Sub/Big.bin"));
    const RunResult p = vak({"p", "-", "src/readme.txt"}, stored.out);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, read_file(dir / "src/ReadMe.txt"));
}

// A stream has no date of its own: a listing's footer shows its newest
// entry's date, not a date that cannot be (00/00/1980).
TEST_F(StreamArchive, AListingOfAStreamEndsWithItsNewestEntrysDate) {
    struct timespec older[2] = {{946684800, 0}, {946684800, 0}};   // 2000-01-01
    struct timespec newer[2] = {{1234567890, 0}, {1234567890, 0}};  // 2009-02-13
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src/ReadMe.txt").c_str(), newer, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src/Sub/f3.c").c_str(), older, 0), 0);
    ASSERT_EQ(vak({"a", "arc.vak", "src/ReadMe.txt", "src/Sub/f3.c"}).status, 0);
    const RunResult listed = vak({"l", "-"}, read_file(dir / "arc.vak"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string newest_line;
    for (const std::string& line : shown_lines(listed.out))
        if (line.find("README") != std::string::npos) newest_line = line;
    ASSERT_FALSE(newest_line.empty()) << listed.out;
    const std::size_t at = listed.out.rfind("files.");
    const std::string whole_footer = listed.out.substr(at, listed.out.find('\n', at) - at);
    const std::string date = whole_footer.substr(whole_footer.size() - 19);
    EXPECT_NE(newest_line.find(date), std::string::npos) << whole_footer << "\n" << newest_line;
    EXPECT_EQ(whole_footer.find("1980"), std::string::npos) << whole_footer;
}

TEST_F(StreamArchive, ReadsAPipeAsItReadsTheFile) {
    for (const bool keep_host : {false, true}) {
        std::vector<std::string> add{"a", "-S", "arc.vak", "src"};
        if (keep_host) add.insert(add.begin() + 1, "-k");
        std::remove((dir / "arc.vak").c_str());
        ASSERT_EQ(vak(add).status, 0);
        const std::string archive = read_file(dir / "arc.vak");
        // Without -k a listing of an archive holding host blocks shows
        // their names: a stream is listed so whatever it holds.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"t", "-j1"}, {"t", "-j4"}, {"l"}, {"v"}, {"v", "-k0"}, {"l", "*.c"}}) {
            std::vector<std::string> from_file = command, from_pipe = command;
            from_file.push_back("arc.vak");
            from_pipe.push_back("-");
            const RunResult f = vak(from_file), p = vak(from_pipe, archive);
            EXPECT_EQ(p.status, f.status) << command[0] << p.err;
            const std::vector<std::string> piped = shown_lines(p.out), filed = shown_lines(f.out);
            ASSERT_EQ(piped.size(), filed.size()) << command[0] << " keep_host " << keep_host << p.out;
            for (std::size_t i = 0; i < piped.size(); ++i)
                EXPECT_EQ(piped[i], filed[i]) << command[0] << " keep_host " << keep_host;
        }
        // Standard input that is a file (a redirection) is read the same
        // way, workers and all: they cannot open it by a name.
        const RunResult redirected =
            run_program("/bin/sh", {"-c", std::string(VAK_BINARY) + " t -j4 - < arc.vak"}, in_dir(dir.path()));
        EXPECT_EQ(redirected.status, 0) << redirected.err;
        EXPECT_EQ(shown_lines(redirected.out), shown_lines(vak({"t", "-j4", "arc.vak"}).out));
        RunResult f = vak({"v", "--json", "arc.vak"}), p = vak({"v", "--json", "-"}, archive);
        EXPECT_EQ(p.status, 0) << p.err;
        const std::string name = "\"archive\":\"arc.vak\"";
        ASSERT_NE(f.out.find(name), std::string::npos);
        f.out.replace(f.out.find(name), name.size(), "\"archive\":\"-\"");
        EXPECT_EQ(p.out, f.out);
    }
}

TEST_F(StreamArchive, ChecksTheEnvelopeAndPassesTheStubOfAStream) {
    const std::string good = read_file(VAK_SOURCE_DIR "/fuzz/seeds/read_path_fuzz/SEALED.VAK");
    RunResult r = vak({"t", "-"}, good);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SE ok: Creator: ACME Seal Works"), std::string::npos) << r.out;
    std::string bad = good;
    bad[40] ^= 1;  // an entry's data, before the envelope
    write_file(dir / "bad.vak", bad);
    r = vak({"t", "-"}, bad);
    EXPECT_EQ(r.status, 30) << r.err;
    EXPECT_EQ(vak({"t", "bad.vak"}).status, 30);
    // Digested as it is read only when its header says it is sealed: an
    // envelope in an archive that does not say so cannot be checked on a
    // stream, which says so and ends with the status of an unverified one.
    std::string unflagged = good;
    unflagged[7] &= ~4;
    r = vak({"t", "-"}, unflagged);
    EXPECT_EQ(r.status, 31) << r.err;
    EXPECT_NE(r.err.find("Can't verify this SECURE ARCHIVE (-: its header does not say it is sealed"), std::string::npos)
        << r.err;

    ASSERT_EQ(vak({"a", "arc.vak", "src/ReadMe.txt"}).status, 0);
    // A self-extractor read from a pipe: its stub is passed over.
    vak({"s", "arc.vak"});
    ASSERT_TRUE(file_exists(dir / "arc.exe"));
    r = vak({"x", "-", "sfx/"}, read_file(dir / "arc.exe"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "sfx/SRC/README.TXT"), read_file(dir / "src/ReadMe.txt"));
}

TEST_F(StreamArchive, AStreamCutShortEndsAsAFileCutShort) {
    ASSERT_EQ(vak({"a", "-S", "arc.vak", "src"}).status, 0);
    const std::string whole = read_file(dir / "arc.vak");
    // Within the large entry's data, and right before the end marker.
    for (const std::size_t keep : {whole.size() / 2, whole.size() - 1}) {
        write_file(dir / "cut.vak", whole.substr(0, keep));
        for (const char* jobs : {"-j1", "-j4"}) {
            const RunResult f = vak({"t", jobs, "cut.vak"}), p = vak({"t", jobs, "-"}, whole.substr(0, keep));
            EXPECT_NE(f.status, 0);
            EXPECT_EQ(p.status, f.status) << keep << jobs << p.err;
        }
    }
}

// Opens the other end of a FIFO for a moment, so that a thread waiting
// to open its own end goes on even when the program never opened it.
void release(const std::string& fifo, int flags) {
    const int fd = open(fifo.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

TEST_F(StreamArchive, AFifoIsReadAndWrittenOnceAndInOrder) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(vak({"a", "-S", "arc.vak", "src"}).status, 0);
    const std::string archive = read_file(dir / "arc.vak");
    // The other end: a writer for the reading commands, a reader for a.
    const auto writer = [&] {
        std::ofstream(dir / "pipe", std::ios::binary) << archive;
    };
    for (const char* jobs : {"-j1", "-j4"}) {
        std::thread feed(writer);
        const RunResult t = vak({"t", jobs, "pipe"});
        release(dir / "pipe", O_RDONLY);
        feed.join();
        EXPECT_EQ(t.status, 0) << t.err << t.out;
        std::thread again(writer);
        const RunResult x = vak({"x", jobs, "pipe", std::string("out") + jobs + "/"});
        release(dir / "pipe", O_RDONLY);
        again.join();
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(read_file(dir / (std::string("out") + jobs + "/SRC/SUB/BIG.BIN")), read_file(dir / "src/Sub/Big.bin"));
    }
    std::string taken;
    std::thread drain([&] {
        std::ifstream in(dir / "pipe", std::ios::binary);
        taken.assign(std::istreambuf_iterator<char>(in), {});
    });
    const RunResult a = vak({"a", "-S", "pipe", "src"});
    release(dir / "pipe", O_WRONLY);
    drain.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_TRUE(taken == archive);
    EXPECT_FALSE(file_exists(dir / "pipe.vak") || file_exists(dir / "PIPE.VAK"));
    // A device, as a FIFO: written in order, no extension.
    EXPECT_EQ(vak({"a", "/dev/null", "src/ReadMe.txt"}).status, 0);
}

TEST_F(StreamArchive, WhatNeedsTheArchiveAgainRefusesAStream) {
    ASSERT_EQ(vak({"a", "arc.vak", "src/ReadMe.txt"}).status, 0);
    const std::string archive = read_file(dir / "arc.vak");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"u", "-", "src/ReadMe.txt"}, 7, "this command needs an archive file"},
        {{"m", "-", "src/ReadMe.txt"}, 7, "this command needs an archive file"},
        {{"d", "-", "src/ReadMe.txt"}, 7, "this command needs an archive file"},
        {{"c", "-", "comment.txt"}, 7, "this command needs an archive file"},
        {{"s", "-"}, 7, "this command needs an archive file"},
        {{"am", "-", "src/ReadMe.txt"}, 7, "no archive to move files into"},
        {{"t", "-r", "-"}, 7, "recovery"},
        {{"t", "/dev/stdout"}, 7, "standard output cannot be read"},
        {{"x", "-", "@-"}, 7, "standard input holds the archive, not a list of names"},
        {{"a", "/dev/stdin", "src/ReadMe.txt"}, 11, "standard input cannot be written"},
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args, archive);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << r.err;
        EXPECT_EQ(r.out.find("KWVAK"), std::string::npos);
    }
    EXPECT_TRUE(file_exists(dir / "src/ReadMe.txt"));  // nothing was moved
    // Standard output that takes nothing: the archive is what could not
    // be written, and why.
    const RunResult full =
        run_program("/bin/sh", {"-c", std::string(VAK_BINARY) + " a - src/ReadMe.txt > /dev/full"}, in_dir(dir.path()));
    EXPECT_EQ(full.status, 2) << full.err;
    EXPECT_NE(full.err.find("Can't write (-: No space left on device)!"), std::string::npos) << full.err;
    // A name typed that matches an entry of exact names only without
    // regard to case: whether the archive holds it exactly is known only
    // from a pass over all of it.
    ASSERT_EQ(vak({"a", "-k", "exact.vak", "src/ReadMe.txt"}).status, 0);
    const RunResult exact = vak({"x", "-k", "-", "src/readme.txt", "out/"}, read_file(dir / "exact.vak"));
    EXPECT_EQ(exact.status, 5) << exact.err;
    EXPECT_NE(exact.err.find("needs a second pass over the archive"), std::string::npos) << exact.err;
    EXPECT_EQ(vak({"x", "-k", "exact.vak", "src/readme.txt", "out/"}).status, 0);
    // A terminal gives no archive to read.
    RunOptions options = in_dir(dir.path());
    options.use_pty = options.stdin_is_pty = true;
    options.keys = "q";  // ends the pause after the message
    const RunResult typed = run_vak({"t", "-"}, options);
    EXPECT_EQ(typed.status, 7);
    EXPECT_NE((typed.err + typed.console).find("standard input is a terminal"), std::string::npos);
}

}  // namespace
