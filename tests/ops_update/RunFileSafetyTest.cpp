// Proves with the real program that updating an archive cannot be turned
// against the user: links planted at the names run files used to have (and
// at the old lock name) are neither followed nor replaced; two runs on
// different archives in one directory never touch each other; an archive
// named through a link is updated where it lies, the link kept, and one
// named through a linked directory is not stored in itself; an empty
// file left in the archive's place counts as a new archive; and an archive
// in a directory the user cannot write is updated through the work
// directory, with errors that name the directory and the switch that helps;
// an archive file the user may not write is never rewritten, and one they
// may not read is refused with the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

// The stored names of an archive's entries, read independently of the
// program.
std::vector<std::string> entry_names(const std::string& path) {
    const std::string a = read_file(path);
    std::vector<std::string> names;
    std::size_t at = 8;
    while (at + 3 <= a.size() && a[at] != 0) {
        const unsigned type = static_cast<std::uint8_t>(a[at]);
        if (type < 19) {
            at += 3 + (static_cast<std::uint8_t>(a[at + 1]) | static_cast<std::uint8_t>(a[at + 2]) << 8);
            continue;
        }
        std::uint32_t packed = 0;
        for (int i = 3; i >= 0; --i) packed = packed << 8 | static_cast<std::uint8_t>(a[at + 3 + i]);
        names.push_back(a.substr(at + 20, type - 18));
        at += 2 + type + packed;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string numbered(const char* prefix, int n) {
    std::string name = prefix;
    name += std::to_string(n);
    name += ".TXT";
    return name;
}

class RunFileSafety : public ::testing::Test {
protected:
    RunResult vak(const std::vector<std::string>& args) { return run_vak(args, in_dir(dir_.path())); }
    std::string path(const std::string& name) const { return dir_ / name; }
    void make(const std::string& name, const std::string& text) { write_file(dir_ / name, text); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(RunFileSafety, PlantedLinksAndAUsersLockNamedFileAreLeftAlone) {
    ScratchDir elsewhere;  // another user's files
    const char* planted[] = {"$AKIT$AK.VAK", "$AK$$KA$.LST", "$AK$$KA$.LS2", "ARC.VAK.LCK", "ARC.VAK.$$$"};
    for (const char* name : planted) {
        write_file(elsewhere / name, std::string("victim ") + name);
        ASSERT_EQ(symlink((elsewhere / name).c_str(), path(name).c_str()), 0);
    }
    make("OWN.LCK", "a user's own file");
    make("A.TXT", "alpha");
    make("B.TXT", "beta");
    struct Case { std::vector<std::string> args; };
    const Case cases[] = {
        {{"a", "ARC", "A.TXT"}},              // a new archive
        {{"a", "-z6", "LIST", "B.TXT"}},      // the list of added files
        {{"u", "ARC", "*.TXT"}},
        {{"c", "ARC", "A.TXT"}},
        {{"d", "ARC", "B.TXT"}},
        {{"a", "ARC", "*.*"}},                // the planted names are no files to add
    };
    for (const Case& c : cases) {
        const RunResult r = vak(c.args);
        EXPECT_TRUE(r.status == 0 || r.status == 128) << c.args[0] << ": " << r.err;
    }
    for (const char* name : planted) {
        EXPECT_EQ(read_file(elsewhere / name), std::string("victim ") + name);
        EXPECT_TRUE(is_link(path(name))) << name;
    }
    EXPECT_EQ(read_file(path("OWN.LCK")), "a user's own file");
    const std::vector<std::string> names = entry_names(path("ARC.VAK"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "OWN.LCK"), 1) << "a file named like a lock is added";
    for (const std::string& name : names) EXPECT_NE(name.rfind("$AK", 0), 0u) << name;
}

// Guards against two runs in one directory sharing a run file or a lock:
// each archive must end with exactly its own entries.
TEST_F(RunFileSafety, TwoArchivesInOneDirectoryUpdatedAtOnceKeepTheirOwnEntries) {
    constexpr int RUNS = 60;
    for (int i = 0; i < RUNS; ++i) {
        make(numbered("L", i), std::string(3000 + i, 'l'));
        make(numbered("R", i), std::string(3000 + i, 'r'));
    }
    auto loop = [&](const char* archive, const char* prefix) {
        const pid_t child = fork();
        if (child != 0) return child;
        if (chdir(dir_.path().c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (int i = 0; i < RUNS; ++i) {
            const pid_t run = fork();
            if (run == 0) {
                const std::string name = numbered(prefix, i);
                execl(VAK_BINARY, VAK_BINARY, "a", archive, name.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (waitpid(run, &status, 0) != run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(1);
        }
        _exit(0);
    };
    const pid_t left = loop("LEFT", "L"), right = loop("RIGHT", "R");
    for (pid_t child : {left, right}) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run failed";
    }
    std::vector<std::string> want_left, want_right;
    for (int i = 0; i < RUNS; ++i) {
        want_left.push_back(numbered("L", i));
        want_right.push_back(numbered("R", i));
    }
    std::sort(want_left.begin(), want_left.end());
    std::sort(want_right.begin(), want_right.end());
    EXPECT_EQ(entry_names(path("LEFT.VAK")), want_left);
    EXPECT_EQ(entry_names(path("RIGHT.VAK")), want_right);
    EXPECT_EQ(run_files_in(dir_.path()), std::vector<std::string>{});
}

TEST_F(RunFileSafety, AnArchiveNamedThroughALinkIsUpdatedWhereItLies) {
    ASSERT_EQ(mkdir(path("store").c_str(), 0755), 0);
    make("A.TXT", "alpha");
    make("B.TXT", "beta");
    ASSERT_EQ(vak({"a", "store/REAL.VAK", "A.TXT"}).status, 0);
    ASSERT_EQ(symlink("store/REAL.VAK", path("ARC.VAK").c_str()), 0);
    const RunResult r = vak({"a", "ARC", "B.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_link(path("ARC.VAK"))) << "the link was replaced";
    EXPECT_EQ(entry_names(path("store/REAL.VAK")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(vak({"d", "ARC", "A.TXT"}).status, 0);
    EXPECT_EQ(entry_names(path("store/REAL.VAK")), (std::vector<std::string>{"B.TXT"}));
    EXPECT_EQ(run_files_in(path("store")), std::vector<std::string>{});

    // A link that leads nowhere is not followed to create a file.
    ASSERT_EQ(symlink("store/NONE.VAK", path("DANGLING.VAK").c_str()), 0);
    EXPECT_NE(vak({"a", "DANGLING", "A.TXT"}).status, 0);
    EXPECT_FALSE(file_exists(path("store/NONE.VAK")));
}

TEST_F(RunFileSafety, AnArchiveNamedThroughALinkedDirectoryIsNotAddedToItself) {
    ASSERT_EQ(mkdir(path("t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("t/real").c_str(), 0755), 0);
    make("t/real/F.TXT", "file");
    make("t/G.TXT", "other");
    ASSERT_EQ(symlink("real", path("t/via").c_str()), 0);
    // The search of t meets the archive as t/real/ARC.VAK; m would store
    // it, then find it changed and leave it and the run failed.
    for (const char* command : {"a", "m"}) {
        SCOPED_TRACE(command);
        unlink(path("t/real/ARC.VAK").c_str());
        const RunResult r = vak({command, "-s", "t/via/ARC.VAK", "t"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(entry_names(path("t/real/ARC.VAK")), (std::vector<std::string>{"T/G.TXT", "T/REAL/F.TXT"}));
    }
    EXPECT_FALSE(file_exists(path("t/G.TXT")));
}

TEST_F(RunFileSafety, AnEmptyFileInTheArchivesPlaceIsANewArchive) {
    make("A.TXT", "alpha");
    make("ARC.VAK", "");  // what a killed run may leave behind
    const RunResult r = vak({"a", "ARC", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entry_names(path("ARC.VAK")), std::vector<std::string>{"A.TXT"});
    make("EMPTY.VAK", "");
    EXPECT_EQ(vak({"d", "EMPTY", "A.TXT"}).status, 25) << "d deletes from no new archive";
    EXPECT_EQ(vak({"a", "EMPTY", "MISSING.TXT"}).status, 28) << "nothing added, the missing file counted";
    EXPECT_TRUE(file_exists(path("EMPTY.VAK"))) << "a file this run did not create is never removed";
}

// Runs the program as an unprivileged user, which a read-only directory
// stops (root writes everywhere).
class ReadOnlyDirectory : public RunFileSafety {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
        if (access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "no setpriv";
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("work").c_str(), 0755), 0);
        ASSERT_EQ(chown(path("work").c_str(), NOBODY, NOBODY), 0);
        make("A.TXT", "alpha");
        make("B.TXT", "beta");
        ASSERT_EQ(vak({"a", "ro/ARC", "A.TXT"}).status, 0);
        ASSERT_EQ(chown(path("ro/ARC.VAK").c_str(), NOBODY, NOBODY), 0);
    }
    RunResult as_nobody(std::vector<std::string> args) {
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", VAK_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(SETPRIV, all, in_dir(dir_.path()));
    }
    static constexpr const char* SETPRIV = "/usr/bin/setpriv";
    static constexpr uid_t NOBODY = 65534;
};

TEST_F(ReadOnlyDirectory, IsUpdatedThroughTheWorkDirectory) {
    struct stat before;
    ASSERT_EQ(stat(path("ro/ARC.VAK").c_str(), &before), 0);
    const RunResult r = as_nobody({"a", "-wwork", "ro/ARC", "B.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE((r.err + r.console).find("its directory is not writable"), std::string::npos) << r.err;
    EXPECT_EQ(entry_names(path("ro/ARC.VAK")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    struct stat after;
    ASSERT_EQ(stat(path("ro/ARC.VAK").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written into the archive file itself";
    EXPECT_EQ(run_files_in(path("work")), std::vector<std::string>{});
    const RunResult listed = as_nobody({"t", "ro/ARC"});
    EXPECT_EQ(listed.status, 0) << listed.err;
}

TEST_F(ReadOnlyDirectory, AnArchiveTheUserMayNotWriteIsNotRewritten) {
    // In a directory the user may write: their own archive made read-only,
    // and another user's archive they may only read.
    ASSERT_EQ(vak({"a", "work/OWN", "A.TXT"}).status, 0);
    ASSERT_EQ(chown(path("work/OWN.VAK").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(path("work/OWN.VAK").c_str(), 0444), 0);
    ASSERT_EQ(vak({"a", "work/ROOTS", "A.TXT"}).status, 0);
    ASSERT_EQ(chmod(path("work/ROOTS.VAK").c_str(), 0644), 0);
    make("NOTE.TXT", "a comment");
    const std::vector<std::vector<std::string>> commands = {
        {"a", "B.TXT"}, {"u", "B.TXT"}, {"m", "B.TXT"}, {"d", "A.TXT"}, {"c", "NOTE.TXT"},
    };
    for (const char* archive : {"work/OWN", "work/ROOTS"}) {
        const std::string file = path(std::string(archive) + ".VAK");
        const std::string before = read_file(file);
        const unsigned mode = file_mode(file);
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(archive) + " " + command[0]);
            const RunResult r = as_nobody({command[0], archive, command[1]});
            EXPECT_EQ(r.status, 7);
            EXPECT_NE(r.err.find(std::string(archive) + ".VAK is not writable; not updated"), std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(file), before);
            EXPECT_EQ(file_mode(file), mode);
            EXPECT_TRUE(file_exists(path("B.TXT")));
            EXPECT_EQ(run_files_in(path("work")), std::vector<std::string>{});
        }
        EXPECT_EQ(as_nobody({"t", archive}).status, 0) << "reading it is no update";
    }
    // Root may write any file, and the archive keeps its permissions.
    EXPECT_EQ(vak({"a", "work/OWN", "B.TXT"}).status, 0);
    EXPECT_EQ(entry_names(path("work/OWN.VAK")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(file_mode(path("work/OWN.VAK")), 0444u);
}

TEST_F(ReadOnlyDirectory, AnArchiveTheUserMayNotReadIsRefusedWithTheReason) {
    ASSERT_EQ(vak({"a", "work/SECRET", "A.TXT"}).status, 0);
    ASSERT_EQ(chmod(path("work/SECRET.VAK").c_str(), 0600), 0);
    for (const char* command : {"l", "a"}) {
        const RunResult r = as_nobody({command, "work/SECRET", "B.TXT"});
        EXPECT_EQ(r.status, 7) << command;
        EXPECT_NE(r.err.find("Can't open (work/SECRET.VAK: Permission denied)!"), std::string::npos) << r.err;
    }
}

TEST_F(ReadOnlyDirectory, WithoutAWritableDirectoryTheErrorNamesItAndTheSwitch) {
    const std::string before = read_file(path("ro/ARC.VAK"));
    const RunResult r = as_nobody({"a", "ro/ARC", "B.TXT"});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.err.find("is not writable; use -w"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("$AK"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("ro/ARC.VAK")), before);
    const RunResult created = as_nobody({"a", "ro/NEW", "B.TXT"});
    EXPECT_EQ(created.status, 11) << created.err;
    EXPECT_FALSE(file_exists(path("ro/NEW.VAK")));
}
