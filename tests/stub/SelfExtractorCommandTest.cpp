// Proves the s command with the real programs: the self-extractor is the
// stub followed by the unchanged archive, carries the archive's date and
// attributes, is executable, lists like the archive, recreates every entry
// when run (and skips them all when run again); the stub is chosen by z2
// and taken from the archiver's own directory; a stub that could not make
// a working self-extractor (missing, too long, holding the archive magic)
// is refused before anything is written; an output that cannot be
// created is reported, and a short write leaves no broken program behind;
// an existing output is replaced only when the user says so; a run that
// wrote the self-extractor ends with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dos/Dos.h"
#include "format/ExtractPolicy.h"
#include "tests/support/RunProgram.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string pattern_text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7 % 1000) + " of text\n";
    s.resize(n);
    return s;
}

std::string program_dir(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

struct Stamp {
    std::uint8_t attributes = 0;
    dos::DosDateTime when;
};

Stamp stamp_of(const std::string& path) {
    Stamp s;
    EXPECT_TRUE(get_file_info(path.c_str(), s.attributes, s.when)) << path;
    return s;
}

// Source files, an archive of them (ARC.VAK) made by vak a, and a place
// to extract into.
struct Workspace {
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"A.TXT", "alpha\n"},
        {"SUB/B.TXT", pattern_text(90000)},
        {"SUB/DEEP/C.TXT", "gamma"},
    };
    Workspace() {
        mkdir((dir / "SRC").c_str(), 0755);
        mkdir((dir / "SRC/SUB").c_str(), 0755);
        mkdir((dir / "SRC/SUB/DEEP").c_str(), 0755);
        for (const auto& f : files) write_file(dir / ("SRC/" + f.first), f.second);
        RunOptions in_src;
        in_src.cwd = dir / "SRC";
        const RunResult r = run_vak({"a", "-s", "../ARC", "*.*"}, in_src);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    RunOptions here() const {
        RunOptions o;
        o.cwd = dir.path();
        return o;
    }
};

// Runs of the s command with the built stub beside the archiver.
class SelfExtractorCommand : public testing::Test {
protected:
    void SetUp() override {
    }
};

TEST_F(SelfExtractorCommand, WritesTheStubAndTheArchiveThatExtractsItself) {
    Workspace w;
    const RunResult made = run_vak({"s", "ARC"}, w.here());
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    const std::string archive = read_file(w.dir / "ARC.VAK");
    const std::string stub = read_file(program_dir(VAK_BINARY) + "vakSFX");
    const std::string sfx = read_file(w.dir / "ARC.EXE");
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(sfx.size(), stub.size() + archive.size());
    EXPECT_EQ(sfx.substr(0, stub.size()), stub);
    EXPECT_EQ(sfx.substr(stub.size()), archive);
    const Stamp a = stamp_of(w.dir / "ARC.VAK"), s = stamp_of(w.dir / "ARC.EXE");
    EXPECT_EQ(s.attributes, a.attributes);
    EXPECT_EQ(s.when.date, a.when.date);
    EXPECT_EQ(s.when.time, a.when.time);
    struct stat st {};
    ASSERT_EQ(stat((w.dir / "ARC.EXE").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    const RunResult list_vak = run_vak({"l", "ARC.VAK"}, w.here());
    const RunResult list_exe = run_vak({"l", "ARC.EXE"}, w.here());
    EXPECT_EQ(list_exe.status, list_vak.status);
    std::string expected = list_vak.out;
    for (std::size_t at; (at = expected.find("ARC.VAK")) != std::string::npos;) expected.replace(at, 7, "ARC.EXE");
    EXPECT_EQ(list_exe.out, expected);

    mkdir((w.dir / "OUT").c_str(), 0755);
    RunOptions in_out;
    in_out.cwd = w.dir / "OUT";
    const RunResult first = run_program(w.dir / "ARC.EXE", {}, in_out);
    ASSERT_EQ(first.status, 0) << first.err;
    for (const auto& f : w.files) {
        const std::string made_path = w.dir / ("OUT/" + f.first);
        EXPECT_EQ(read_file(made_path), f.second) << f.first;
        const Stamp src = stamp_of(w.dir / ("SRC/" + f.first)), out = stamp_of(made_path);
        EXPECT_EQ(out.when.date, src.when.date) << f.first;
        EXPECT_EQ(out.when.time, src.when.time) << f.first;
        EXPECT_EQ(out.attributes, src.attributes) << f.first;
    }
    const RunResult second = run_program(w.dir / "ARC.EXE", {}, in_out);
    ASSERT_EQ(second.status, 0) << second.err;
    for (const auto& f : w.files) EXPECT_TRUE(contains(second.err, "Skipped " + f.first + "\n")) << second.err;
}

// A copy of the archiver in a directory of its own, with stub files of
// the test's choosing beside it.
struct PrivateArchiver {
    ScratchDir bin;
    std::string vak = bin / "vak";
    PrivateArchiver() {
        write_file(vak, read_file(VAK_BINARY));
        chmod(vak.c_str(), 0755);
    }
};

TEST(SelfExtractorStubChoice, TakesTheStubBesideTheArchiverAndRefusesUnusableOnes) {
    const std::string magic = std::string("KWVAK") + "1";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> stubs;
        std::vector<std::string> args;
        int status;
        std::string front;  // the bytes the self-extractor must begin with
    };
    const std::vector<Case> cases = {
        {"default stub", {{"vakSFX", std::string(100, 'S')}, {"vakSFXjr", std::string(90, 'J')}},
         {"s", "ARC"}, 0, std::string(100, 'S')},
        {"small stub by z2", {{"vakSFX", std::string(100, 'S')}, {"vakSFXjr", std::string(90, 'J')}},
         {"s", "-z2", "ARC"}, 0, std::string(90, 'J')},
        {"longest usable stub", {{"vakSFX", std::string(32762, 'L')}}, {"s", "ARC"}, 0,
         std::string(32762, 'L')},
        {"stub one byte too long", {{"vakSFX", std::string(32763, 'L')}}, {"s", "ARC"}, 9, ""},
        {"stub holding the magic", {{"vakSFX", "front " + magic + " back"}}, {"s", "ARC"}, 9, ""},
        {"no stub", {{"vakSFXjr", std::string(90, 'J')}}, {"s", "ARC"}, 9, ""},
    };
    Workspace w;
    for (const Case& c : cases) {
        PrivateArchiver p;
        for (const auto& s : c.stubs) write_file(p.bin / s.first, s.second);
        remove((w.dir / "ARC.EXE").c_str());
        const RunResult r = run_program(p.vak, c.args, w.here());
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        if (c.status == 0) {
            const std::string sfx = read_file(w.dir / "ARC.EXE");
            EXPECT_EQ(sfx.substr(0, c.front.size()), c.front) << c.what;
            EXPECT_EQ(sfx.substr(c.front.size()), read_file(w.dir / "ARC.VAK")) << c.what;
        } else {
            EXPECT_TRUE(contains(r.err, "Can't open (" + p.bin.path() + "/vakSFX)")) << c.what << r.err;
            EXPECT_FALSE(file_exists(w.dir / "ARC.EXE")) << c.what;
        }
    }
}

TEST_F(SelfExtractorCommand, LeavesNoBrokenProgramWhenTheOutputCannotBeWritten) {
    Workspace w;
    RunOptions o = w.here();
    o.file_size_limit = 20000;  // less than the stub and the archive
    const RunResult r = run_vak({"s", "ARC"}, o);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "Can't write (ARC.EXE)!")) << r.err;
    EXPECT_FALSE(file_exists(w.dir / "ARC.EXE"));
}

TEST_F(SelfExtractorCommand, ReportsAnOutputThatCannotBeCreated) {
    Workspace w;
    mkdir((w.dir / "ARC.EXE").c_str(), 0755);
    const RunResult r = run_vak({"s", "ARC"}, w.here());
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_TRUE(contains(r.err, "Can't create (ARC.EXE)!")) << r.err;
}

TEST_F(SelfExtractorCommand, ReplacesAnExistingOutputOnlyWhenAllowed) {
    Workspace w;
    struct Case { const char* keys; int status; bool replaced; };
    const Case cases[] = {{"n", 24, false}, {"y", 0, true}, {"a", 0, true}};
    for (const Case& c : cases) {
        write_file(w.dir / "ARC.EXE", "older");
        RunOptions o = w.here();
        o.use_pty = true;
        o.keys = c.keys;
        const RunResult r = run_vak({"s", "ARC"}, o);
        EXPECT_EQ(r.status, c.status) << c.keys << r.err;
        EXPECT_TRUE(contains(r.console, "Overwrite ARC.EXE (y/N/all)? ")) << r.console;
        EXPECT_EQ(read_file(w.dir / "ARC.EXE") != "older", c.replaced) << c.keys;
    }
}

}  // namespace

namespace {

// Without a terminal nobody can be asked: the output stays, the message
// says why and how to allow it, and the status is a failure, never
// "Terminated by user". A lower-case archive name gives a lower-case
// ".exe".
TEST_F(SelfExtractorCommand, WithoutATerminalAnExistingOutputIsNotReplaced) {
    Workspace w;
    write_file(w.dir / "ARC.EXE", "older");
    const RunResult r = run_vak({"s", "ARC"}, w.here());
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_TRUE(contains(r.err, "ARC.EXE exists; not replaced (no terminal to ask; use -o1)\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "Terminated by user")) << r.err;
    EXPECT_EQ(read_file(w.dir / "ARC.EXE"), "older");
    const RunResult allowed = run_vak({"s", "-o1", "ARC"}, w.here());
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(read_file(w.dir / "ARC.EXE"), "older");

    ASSERT_EQ(unlink((w.dir / "ARC.EXE").c_str()), 0);
    ASSERT_EQ(rename((w.dir / "ARC.VAK").c_str(), (w.dir / "arc.vak").c_str()), 0);
    const RunResult lower = run_vak({"s", "arc"}, w.here());
    EXPECT_EQ(lower.status, 0) << lower.err;
    EXPECT_TRUE(file_exists(w.dir / "arc.exe"));
}

}  // namespace
