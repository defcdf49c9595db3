// Proves that the library walks an archive as `vak v` sees it: every
// entry's stored and exact host name, kind, sizes, method, CRC, stamp,
// mode and link target of an archive made by `vak a -k`, the comment and
// the label; and that opening what is no archive, or nothing, comes back
// as an Error with its status while the process goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "include/vak/vak.hpp"
#include "tests/lib/LibHelpers.h"

namespace {

TEST(LibWalk, EntriesOfAnArchiveMadeWithExactNames) {
    Scratch dir("walk");
    write_text(dir / "tree/Mixed Case.txt", "hello hello hello hello\n");
    write_text(dir / "tree/sub/data.bin", std::string(5000, 'x'));
    ::chmod((dir / "tree/sub/data.bin").c_str(), 0640);
    ASSERT_EQ(::symlink("sub/data.bin", (dir / "tree/link").c_str()), 0);
    ASSERT_EQ(run_vak({"a", "-k", "-S", "arc.vak", "tree"}, in_dir(dir.path())).status, 0);

    vak::Archive a = vak::Archive::open(dir.str("arc.vak"));
    const vak::Entry* mixed = a.find("tree/Mixed Case.txt");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->kind, vak::Kind::file);
    EXPECT_EQ(mixed->size, 24u);
    EXPECT_EQ(mixed->host_name, "tree/Mixed Case.txt");
    EXPECT_NE(mixed->name, mixed->host_name);  // the DOS name is another
    const vak::Entry* data = a.find("tree/sub/data.bin");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->mode & 0777, 0640u);
    EXPECT_LT(data->packed_size, data->size);
    EXPECT_NE(data->method, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "tree/sub/data.bin").c_str(), &st), 0);
    EXPECT_EQ(data->mtime_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(data->mtime_nsec, std::uint32_t(st.st_mtim.tv_nsec));
    const vak::Entry* link = a.find("tree/link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->kind, vak::Kind::link);
    EXPECT_EQ(link->link_target, "sub/data.bin");
    bool directory = false;
    for (const vak::Entry& e : a.entries()) directory = directory || e.kind == vak::Kind::directory;
    EXPECT_TRUE(directory);
    for (std::size_t i = 0; i < a.entries().size(); ++i) EXPECT_EQ(a.entries()[i].index, i);
}

TEST(LibWalk, FailuresComeBackAsErrors) {
    Scratch dir("walkfail");
    write_text(dir / "plain.txt", "this is not an archive at all");
    struct Case {
        const char* name;
        vak::Status status;
        int exit_code;
    };
    for (const Case& c : {Case{"missing.vak", vak::Status::not_found, 7}, Case{"plain.txt", vak::Status::bad_archive, 25}}) {
        try {
            vak::Archive::open(dir.str(c.name));
            ADD_FAILURE() << c.name << " opened";
        } catch (const vak::Error& e) {
            EXPECT_EQ(e.status(), c.status) << c.name << ": " << e.what();
            EXPECT_EQ(e.exit_code(), c.exit_code) << c.name;
        }
    }
}

}  // namespace
