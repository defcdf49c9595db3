// Proves, with the real archiver, that -k brings a Linux tree back exactly:
// mixed-case names, a case collision, names outside code page 437, an
// executable, a symbolic link, an empty directory, a directory of mode
// 0750 and times before 1980 and after 2107 to the nanosecond; that the
// same archive read without its host blocks gives the DOS view, and that
// without -k nothing changes; that a block left behind by a hand-removed
// entry changes nothing; and that d and u treat an entry and its block as
// one record; that moving removes exactly the files stored; and that host
// names holding a backslash come back under their own names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TreeSnapshot.h"

namespace {

struct Record {
    std::size_t at, size;
    int type;
};

// The records of an archive (after its 8-byte header), up to the end marker.
std::vector<Record> records_of(const std::string& a) {
    std::vector<Record> out;
    std::size_t p = 8;
    while (p < a.size() && a[p] != 0) {
        const int t = static_cast<unsigned char>(a[p]);
        std::size_t size;
        if (t <= 18) {
            size = 3 + (static_cast<unsigned char>(a[p + 1]) | static_cast<unsigned char>(a[p + 2]) << 8);
        } else {
            std::uint32_t packed = 0;
            for (int i = 3; i >= 0; --i) packed = packed << 8 | static_cast<unsigned char>(a[p + 3 + i]);
            size = 2 + t + packed;
        }
        out.push_back({p, size, t});
        p += size;
    }
    return out;
}

std::string without(const std::string& a, const std::vector<Record>& cut) {
    std::string out = a;
    for (auto r = cut.rbegin(); r != cut.rend(); ++r) out.erase(r->at, r->size);
    return out;
}

std::string without_host_blocks(const std::string& a) {
    std::vector<Record> blocks;
    for (const Record& r : records_of(a))
        if (r.type == 8) blocks.push_back(r);
    return without(a, blocks);
}

std::size_t host_blocks(const std::string& a) { return records_of(a).size() - records_of(without_host_blocks(a)).size(); }

class HostAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string src = dir / "src";
        for (const char* d : {"", "/sub", "/empty", "/priv", "/Sub2"}) mkdir((src + d).c_str(), 0755);
        write_file(src + "/Notes.txt", "upper\n");
        write_file(src + "/notes.txt", "lower\n");
        write_file(src + "/na\xC3\xAFve", "accented\n");
        write_file(src + "/naive", "plain\n");
        write_file(src + "/\xE6\x97\xA5\xE6\x9C\xAC.txt", "no code page 437 form\n");
        write_file(src + "/run.sh", "#!/bin/sh\necho hi\n");
        chmod((src + "/run.sh").c_str(), 0755);
        write_file(src + "/sub/Deep.C", "int main(void) { return 0; }\n");
        write_file(src + "/priv/secret", "kept\n");
        write_file(src + "/Sub2/a", "in Sub2\n");
        symlink("../Notes.txt", (src + "/sub/link").c_str());
        chmod((src + "/priv").c_str(), 0750);
        set_host_time(src + "/sub/Deep.C", 86400, 123456789);         // 1970, before DOS dates
        set_host_time(src + "/run.sh", 7268868000LL, 987654321);      // 2200, after them
        set_host_time(src + "/sub/link", 1000000000, 5);
        for (const char* d : {"/sub", "/empty", "/priv", "/Sub2", ""}) set_host_time(src + d, 1600000000, 42);
    }

    RunResult vak(const std::vector<std::string>& args) { return run_vak(args, in_dir(dir.path())); }

    ScratchDir dir;
};

TEST_F(HostAttributes, TreeComesBackExactlyAndOtherReadersSeeTheDosView) {
    ASSERT_EQ(vak({"a", "-k", "-s", "-S", "arc", "src"}).status, 0);
    const std::string archive = read_file(dir / "arc.vak");
    mkdir((dir / "out").c_str(), 0755);
    const RunResult x = vak({"x", "arc", "out/"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(tree_snapshot(dir / "out/src"), tree_snapshot(dir / "src"));
    EXPECT_EQ(vak({"t", "arc"}).status, 0);

    // Every entry has a DOS name of its own; l -k0 shows them, l and l -k
    // the exact ones.
    const RunResult l = vak({"lb", "-k0", "arc"});
    for (const char* name : {"SRC/NOTES.TXT", "SRC/NOTES~2.TXT", "SRC/NAIVE", "SRC/NAIVE~2", "SRC/__.TXT"})
        EXPECT_NE(l.out.find(std::string(" ") + name + "\n"), std::string::npos) << name << l.out;
    const RunResult lk = vak({"lb", "-k", "arc"});
    EXPECT_NE(lk.out.find(" src/\xE6\x97\xA5\xE6\x9C\xAC.txt\n"), std::string::npos) << lk.out;
    EXPECT_NE(lk.out.find(" src/notes.txt\n"), std::string::npos);

    // The archive without its blocks, as any reader that skips them sees it.
    write_file(dir / "dos.vak", without_host_blocks(archive));
    mkdir((dir / "dosout").c_str(), 0755);
    ASSERT_EQ(vak({"x", "dos", "dosout/"}).status, 0);
    EXPECT_EQ(read_file(dir / "dosout/SRC/NOTES~2.TXT"), "lower\n");
    EXPECT_EQ(read_file(dir / "dosout/SRC/__.TXT"), "no code page 437 form\n");
    EXPECT_EQ(read_file(dir / "dosout/SRC/SUB/LINK"), "../Notes.txt");  // a small text file
    EXPECT_TRUE(file_exists(dir / "dosout/SRC/EMPTY"));
}

// Guards the exact names' walk: a backslash is part of a host name, so two
// such names beside each other are never cut at it (the second once came
// back as "z").
TEST_F(HostAttributes, BackslashesStayInExactNames) {
    const std::string bs = dir / "bs";
    mkdir(bs.c_str(), 0755);
    write_file(bs + "/x\\y", "one\n");
    write_file(bs + "/x\\z", "two\n");
    ASSERT_EQ(vak({"a", "-k", "arc", "bs/*"}).status, 0);
    mkdir((dir / "out").c_str(), 0755);
    const RunResult x = vak({"x", "-k", "arc", "out/"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(tree_snapshot(dir / "out/bs"), tree_snapshot(bs));
    EXPECT_EQ(read_file(dir / "out/bs/x\\z"), "two\n");
}

TEST_F(HostAttributes, WithoutTheSwitchArchivesAreAsBefore) {
    // A tree whose names are DOS names already, without links: the blocks
    // are all that -k adds.
    const std::string plain = dir / "plain";
    mkdir(plain.c_str(), 0755);
    mkdir((plain + "/D").c_str(), 0755);
    write_file(plain + "/A.TXT", "first\n");
    write_file(plain + "/D/B.TXT", std::string(3000, 'b'));
    ASSERT_EQ(vak({"a", "-s", "-S", "dos", "plain"}).status, 0);
    ASSERT_EQ(vak({"a", "-k", "-s", "-S", "host", "plain"}).status, 0);
    const std::string dos = read_file(dir / "dos.vak"), host = read_file(dir / "host.vak");
    EXPECT_EQ(host_blocks(dos), 0u);
    EXPECT_EQ(host_blocks(host), 4u);  // two files, two directories
    EXPECT_EQ(without_host_blocks(host), dos);
}

TEST_F(HostAttributes, AnOrphanedBlockChangesNoOtherEntry) {
    ASSERT_EQ(vak({"a", "-k", "-s", "-S", "arc", "src"}).status, 0);
    const std::string archive = read_file(dir / "arc.vak");
    // Every file entry removed in turn, its block left where it stood.
    const std::vector<Record> records = records_of(archive);
    int removed = 0;
    for (const Record& r : records) {
        if (r.type <= 18) continue;
        write_file(dir / "cut.vak", without(archive, {r}));
        const std::string out = dir / ("cut" + std::to_string(++removed));
        mkdir(out.c_str(), 0755);
        ASSERT_EQ(vak({"x", "cut", out + "/"}).status, 0);
        std::map<std::string, std::string> expected = tree_snapshot(dir / "src"), got = tree_snapshot(out + "/src");
        // Only the entry removed is missing (and the times of directories
        // that changed on the way are not compared).
        std::size_t differing = 0;
        for (const auto& [path, about] : expected) {
            const auto it = got.find(path);
            if (it == got.end()) {
                ++differing;
            } else if (it->second != about) {
                EXPECT_EQ(about.substr(0, 5), "16877") << path;  // a directory
            }
        }
        EXPECT_EQ(differing, 1u) << removed;
        EXPECT_EQ(got.size(), expected.size() - 1);
    }
    EXPECT_EQ(removed, 10);
}

TEST_F(HostAttributes, DeleteAndUpdateTreatEntryAndBlockAsOne) {
    ASSERT_EQ(vak({"a", "-k", "-s", "-S", "arc", "src"}).status, 0);
    const std::size_t blocks = host_blocks(read_file(dir / "arc.vak"));
    ASSERT_EQ(vak({"d", "arc", "src/notes~2.txt"}).status, 0);
    EXPECT_EQ(host_blocks(read_file(dir / "arc.vak")), blocks - 1);

    write_file(dir / "src/notes.txt", "lower, changed\n");
    set_host_time(dir / "src/notes.txt", 1700000000, 7);
    write_file(dir / "src/run.sh", "#!/bin/sh\necho changed\n");
    set_host_time(dir / "src/run.sh", 7268868000LL, 987654322);  // one nanosecond later
    ASSERT_EQ(vak({"u", "-k", "-s", "-S", "arc", "src"}).status, 0);
    const std::string archive = read_file(dir / "arc.vak");
    EXPECT_EQ(host_blocks(archive), blocks);
    mkdir((dir / "out").c_str(), 0755);
    ASSERT_EQ(vak({"x", "arc", "out/"}).status, 0);
    EXPECT_EQ(tree_snapshot(dir / "out/src"), tree_snapshot(dir / "src"));
}

// Guards the entry identity against the separators: an update under the
// DOS switch character writes the copied entries' names with backslashes,
// and their blocks must still name them.
TEST_F(HostAttributes, BlocksStillNameEntriesCopiedUnderTheOtherSwitchCharacter) {
    ASSERT_EQ(vak({"a", "-k", "-s", "arc", "src"}).status, 0);
    write_file(dir / "src/notes.txt", "lower, changed\n");
    set_host_time(dir / "src/notes.txt", 2000000000, 7);  // newer than when it was added
    ASSERT_EQ(vak({"u", "/k", "/s", "arc", "src\\*.*"}).status, 0);
    mkdir((dir / "out").c_str(), 0755);
    ASSERT_EQ(vak({"x", "arc", "out/"}).status, 0);
    const auto got = tree_snapshot(dir / "out/src");
    for (const char* name : {"sub/Deep.C", "Sub2/a", "run.sh", "notes.txt"})
        EXPECT_EQ(got.count(name), 1u) << name;
    EXPECT_EQ(read_file(dir / "out/src/notes.txt"), "lower, changed\n");
}

TEST_F(HostAttributes, MovingRemovesTheFilesStoredByTheirExactNames) {
    ASSERT_EQ(vak({"m", "-k", "arc", "src/sub/*.*", "src/_*.txt"}).status, 0);
    EXPECT_FALSE(file_exists(dir / "src/\xE6\x97\xA5\xE6\x9C\xAC.txt"));  // selected by its DOS name __.TXT
    EXPECT_FALSE(file_exists(dir / "src/sub/Deep.C"));
    struct stat st;
    EXPECT_NE(lstat((dir / "src/sub/link").c_str(), &st), 0);  // the link itself went
    EXPECT_EQ(read_file(dir / "src/Notes.txt"), "upper\n") << "a link's target is not the link";
}

}  // namespace
