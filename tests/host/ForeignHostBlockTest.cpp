// Proves that a host-attributes block steers only the entry whose stored
// name its exact path gives (the path's DOS form, or that form with the
// "~N" of a name taken): a hand-made block that names an entry README.TXT
// but holds another path is ignored with a message naming both and
// counted, by x, e, l -k and v -k, for files and stored directories alike,
// and the entry is written, selected and listed under its DOS name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RunProgram.h"

namespace {

HostAttributes host_file(const std::string& path, std::uint16_t mode = 0600) {
    HostAttributes h;
    h.path = path;
    h.kind = HostKind::regular;
    h.has_mode = true;
    h.mode = mode;
    return h;
}

std::string one_entry_archive(const std::string& stored, const std::string& path) {
    TestEntry e;
    e.name = stored;
    e.data = "entry data\n";
    return ArchiveBuilder().host_entry(e, host_file(path)).finish();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ForeignHostBlock, APathIsUsedOnlyWhereItGivesTheStoredName) {
    const struct Case {
        const char* stored;
        const char* path;
        bool used;
        const char* written;  // below the destination
    } cases[] = {
        {"NOTES.TXT", "Notes.txt", true, "Notes.txt"},
        {"NOTES~2.TXT", "notes.txt", true, "notes.txt"},
        {"NOTES~12.TXT", "notes.txt", true, "notes.txt"},
        {"README~3", "ReadMe", true, "ReadMe"},
        {"SUB/__.TXT", "sub/\xE6\x97\xA5\xE6\x9C\xAC.txt", true, "sub/\xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {"SUB\\NOTES.TXT", "sub/Notes.txt", true, "sub/Notes.txt"},
        {"/TMP/X.TXT", "/tmp/x.txt", true, "tmp/x.txt"},
        {"README.TXT", ".ssh/authorized_keys", false, "README.TXT"},
        {"AUTHOR~1", ".ssh/authorized_keys", false, "AUTHOR~1"},
        {"NOTES.TXT", "sub/notes.txt", false, "NOTES.TXT"},
        {"SUB/NOTES.TXT", "notes.txt", false, "SUB/NOTES.TXT"},
        {"NOTES~1.TXT", "notes.txt", false, "NOTES~1.TXT"},
        {"NOTES~02.TXT", "notes.txt", false, "NOTES~02.TXT"},
        {"NOTES.TXT~2", "notes.txt", false, "NOTES.TXT~2"},
        {"X.TXT", "/x.txt", false, "X.TXT"},
        {"notes.txt", "Notes.txt", true, "Notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " with " + c.path);
        ScratchDir dir;
        write_file(dir / "ARC.VAK", one_entry_archive(c.stored, c.path));
        mkdir((dir / "out").c_str(), 0755);
        const RunResult x = run_vak({"x", "ARC", "out/"}, in_dir(dir.path()));
        EXPECT_EQ(read_file(dir / (std::string("out/") + c.written)), "entry data\n") << x.err;
        const bool reported = contains(x.err, "Ignoring the host attributes of ");
        EXPECT_EQ(reported, !c.used) << x.err;
        EXPECT_EQ(x.status, c.used ? 0 : 28) << x.err;
        if (c.used) EXPECT_EQ(mode_of(dir / (std::string("out/") + c.written)), 0600u);
        else EXPECT_FALSE(file_exists(dir / (std::string("out/") + c.path)));
    }
}

TEST(ForeignHostBlock, EveryCommandShowsAndSelectsTheDosNameAndSaysWhy) {
    ScratchDir dir;
    write_file(dir / "ARC.VAK", one_entry_archive("README.TXT", ".ssh/authorized_keys"));
    const std::string message =
        "Ignoring the host attributes of README.TXT: their path .ssh/authorized_keys is not its name\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"x", "ARC", "README.TXT"}, {"x", "-j4", "ARC"}, {"e", "ARC"}, {"l", "-k", "ARC"}, {"v", "-k", "ARC"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const RunResult r = run_vak(args, in_dir(dir.path()));
        EXPECT_EQ(r.status, 28) << r.err;
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        // The path is named in that message alone.
        EXPECT_EQ(count_of(r.out + r.err, "authorized"), 1u) << r.out << r.err;
        if (args[0] == "l" || args[0] == "v") {
            EXPECT_TRUE(contains(r.out, "README")) << r.out;
        }
    }
    EXPECT_EQ(read_file(dir / "README.TXT"), "entry data\n");
    EXPECT_FALSE(file_exists(dir / ".ssh"));
    // The exact path a block holds selects nothing when the block is not the entry's.
    const RunResult by_path = run_vak({"x", "-k", "ARC", ".ssh/authorized_keys"}, in_dir(dir.path()));
    EXPECT_NE(by_path.status, 0);
    EXPECT_FALSE(file_exists(dir / ".ssh"));
}

TEST(ForeignHostBlock, AStoredDirectoryTakesOnlyItsOwnPath) {
    HostAttributes dir_host;
    dir_host.kind = HostKind::directory;
    dir_host.has_mode = true;
    dir_host.mode = 0700;
    for (const auto& [path, used] : {std::pair<const char*, bool>{"Docs", true}, {".ssh", false}}) {
        SCOPED_TRACE(path);
        dir_host.path = path;
        ScratchDir dir;
        TestEntry beside;
        beside.name = "A.TXT";
        write_file(dir / "ARC.VAK", ArchiveBuilder().host_directory("DOCS", dir_host).entry(beside).finish());
        const RunResult x = run_vak({"x", "ARC"}, in_dir(dir.path()));
        EXPECT_EQ(x.status, used ? 0 : 28) << x.err;
        EXPECT_EQ(file_exists(dir / path), used);
        EXPECT_EQ(file_exists(dir / "DOCS"), !used);
        EXPECT_EQ(contains(x.err, "Ignoring the host attributes of DOCS: their path .ssh is not its name\n"), !used)
            << x.err;
    }
}

}  // namespace
