// Proves, with the real archiver, that an adding run without host
// attributes ends with one line on standard error counting what its
// entries will not give back: permission bits extraction does not make,
// links (left out, or stored as their files), names without a DOS form or
// taken by another file, times outside 1980-2107, the modes of stored
// directories (-S), and apart from them the special files no archive
// keeps. The line names only what happened,
// singular or plural; a plain tree and a -k run get none; -z1 leaves that
// line alone of the warnings, -j4 counts the same, and u and -k0 (on an
// archive holding host blocks) count as a does. The status is the run's
// as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Standard error without the line that ends a run with errors.
std::string before_errors_line(const std::string& err) {
    const std::size_t at = err.find("\nErrors found (");
    return at == std::string::npos ? err : err.substr(0, at);
}

// Whether text ends with the line.
bool ends_with_line(const std::string& text, const std::string& line) {
    return text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
}

class DosViewLosses : public ::testing::Test {
public:
    // Extraction makes 0644 files under this mask; the program inherits it.
    void SetUp() override { mask_ = umask(022); }
    void TearDown() override { umask(mask_); }

    std::string at(const std::string& name) const { return dir / name; }
    void file(const std::string& name, mode_t mode = 0644) {
        write_file(at(name), name);
        ASSERT_EQ(chmod(at(name).c_str(), mode), 0);
    }
    void dated(const std::string& name, std::time_t when) {
        file(name);
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), times, 0), 0);
    }
    RunResult vak(const std::vector<std::string>& args) { return run_vak(args, in_dir(dir.path())); }

protected:
    ScratchDir dir;
    mode_t mask_ = 0;
};

TEST_F(DosViewLosses, TheRunEndsWithOneLineCountingWhatExtractionWillNotGiveBack) {
    const std::string keep = "; add -k to keep them\n";
    struct Case {
        const char* what;
        std::function<void(DosViewLosses&)> make;  // in t/
        std::string line;                          // "" for none
        int status = 0;
    };
    const Case cases[] = {
        {"plain", [](DosViewLosses& d) { d.file("t/a.txt"); d.file("t/ro.txt", 0444); }, ""},
        {"executable", [](DosViewLosses& d) { d.file("t/run.sh", 0755); },
         "vak: 1 file loses its Linux mode" + keep},
        {"narrower", [](DosViewLosses& d) { d.file("t/shadow", 0640); d.file("t/key", 0600); },
         "vak: 2 files lose their Linux modes" + keep},
        {"links left out",
         [](DosViewLosses& d) {
             d.file("t/a.txt");
             ASSERT_EQ(mkdir(d.at("t/sub").c_str(), 0755), 0);
             ASSERT_EQ(symlink("sub", d.at("t/dirlink").c_str()), 0);
             ASSERT_EQ(symlink("nowhere", d.at("t/dangling").c_str()), 0);
         },
         "vak: 2 links are not stored" + keep},
        {"link to a file",
         [](DosViewLosses& d) {
             d.file("t/a.txt");
             ASSERT_EQ(symlink("a.txt", d.at("t/b.txt").c_str()), 0);
         },
         "vak: 1 link is stored as a file" + keep},
        {"no DOS form", [](DosViewLosses& d) { d.file("t/\xE2\x82\xAC.txt"); }, "vak: 1 name has no DOS form" + keep, 28},
        {"collision", [](DosViewLosses& d) { d.file("t/Readme.txt"); d.file("t/README.TXT"); },
         "vak: 1 name collides with another" + keep, 28},
        {"1970", [](DosViewLosses& d) { d.dated("t/old.txt", 86400); }, "vak: 1 file has a time outside 1980-2107" + keep},
        {"2200", [](DosViewLosses& d) { d.dated("t/late.txt", 7258118400); d.dated("t/later.txt", 7258118400); },
         "vak: 2 files have times outside 1980-2107" + keep},
        {"mode and link",
         [](DosViewLosses& d) {
             d.file("t/run.sh", 0700);
             ASSERT_EQ(symlink("nowhere", d.at("t/dangling").c_str()), 0);
         },
         "vak: 1 file loses its Linux mode and 1 link is not stored" + keep},
        {"special file and more",
         [](DosViewLosses& d) {
             d.file("t/run.sh", 0755);
             d.dated("t/old.txt", 86400);
             d.file("t/\xE2\x82\xAC.txt");
             ASSERT_EQ(mkfifo(d.at("t/fifo").c_str(), 0644), 0);
         },
         "vak: 1 file loses its Linux mode, 1 name has no DOS form and 1 file has a time outside 1980-2107"
         "; add -k to keep them; 1 special file is not stored\n",
         28},
        {"special file alone",
         [](DosViewLosses& d) {
             d.file("t/a.txt");
             ASSERT_EQ(mkfifo(d.at("t/fifo").c_str(), 0644), 0);
         },
         "vak: 1 special file is not stored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mkdir(at("t").c_str(), 0755), 0);
        c.make(*this);
        for (const char* j : {"-j1", "-j4"}) {
            const RunResult r = vak({"a", "-s", j, std::string("plain") + j, "t"});
            EXPECT_EQ(r.status, c.status) << j << "\n" << r.err;
            const std::string err = before_errors_line(r.err);
            EXPECT_EQ(count_of(r.err, "vak: "), c.line.empty() ? 0u : 1u) << j << "\n" << r.err;
            if (!c.line.empty()) {
                EXPECT_TRUE(ends_with_line(err, c.line)) << j << "\n" << r.err;
            }
        }
        // -k keeps what the line counts: no such line.
        const RunResult k = vak({"a", "-s", "-k", "kept", "t"});
        EXPECT_EQ(count_of(k.err, "vak: "), 0u) << k.err;
        ASSERT_EQ(system(("rm -rf '" + dir.path() + "'/*").c_str()), 0);
    }
}

TEST_F(DosViewLosses, TerseRunsKeepToTheLineAndUpdatesCountWhatTheyAdd) {
    ASSERT_EQ(mkdir(at("t").c_str(), 0755), 0);
    file("t/a.txt");
    ASSERT_EQ(symlink("nowhere", at("t/dangling").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", at("t/dangling2").c_str()), 0);
    const std::string line = "vak: 2 links are not stored; add -k to keep them\n";
    const RunResult terse = vak({"a", "-s", "-z1", "arc", "t"});
    EXPECT_EQ(terse.status, 0);
    EXPECT_EQ(terse.err, line);

    // u counts only the files it adds: none, then the one made executable.
    ASSERT_EQ(unlink(at("t/dangling").c_str()), 0);
    ASSERT_EQ(unlink(at("t/dangling2").c_str()), 0);
    EXPECT_EQ(count_of(vak({"u", "arc", "t/*.*"}).err, "vak: "), 0u);
    file("t/b.sh", 0755);
    const RunResult u = vak({"u", "arc", "t/*.*"});
    EXPECT_EQ(u.status, 0);
    EXPECT_TRUE(ends_with_line(u.err, "vak: 1 file loses its Linux mode; add -k to keep them\n")) << u.err;

    // An archive of host blocks keeps them without -k; -k0 asks for the DOS view.
    ASSERT_EQ(vak({"a", "-k", "host", "t/*.*"}).status, 0);
    file("t/c.sh", 0755);
    EXPECT_EQ(count_of(vak({"u", "host", "t/c.sh"}).err, "vak: "), 0u);
    file("t/d.sh", 0755);
    EXPECT_TRUE(ends_with_line(vak({"u", "-k0", "host", "t/d.sh"}).err,
                               "vak: 1 file loses its Linux mode; add -k to keep them\n"));
}

TEST_F(DosViewLosses, StoredDirectoriesCountTheirModes) {
    ASSERT_EQ(mkdir(at("t").c_str(), 0755), 0);
    for (const char* d : {"t/open", "t/private", "t/shared"}) ASSERT_EQ(mkdir(at(d).c_str(), 0755), 0);
    ASSERT_EQ(chmod(at("t/private").c_str(), 0700), 0);
    ASSERT_EQ(chmod(at("t/shared").c_str(), 02775), 0);
    file("t/open/a.txt");
    const RunResult r = vak({"a", "-s", "-S", "arc", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with_line(r.err, "vak: 2 directories lose their Linux modes; add -k to keep them\n")) << r.err;
    // Without -S no directory is stored: nothing of theirs is counted.
    EXPECT_EQ(count_of(vak({"a", "-s", "files", "t"}).err, "vak: "), 0u);
}

}  // namespace
