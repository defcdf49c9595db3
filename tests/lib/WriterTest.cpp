// Proves that an archive made by the Writer is byte for byte the one
// `vak a` makes with the matching switches from the same files (a tree,
// with and without exact host attributes, under several settings; data
// from memory against a file of the same name, time and content; a file
// under a name of the caller's choosing), that what is written appears at
// the path only when the writer closes, that an abandoned writer leaves
// nothing, that names which would lead outside are refused, and that a
// path the library cannot name exactly (a zero byte in it, characters
// without a DOS form) is refused rather than taken for another file; the
// archive a writer replaces is not added to it, under its own name or
// another; a close after a failed close fails again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "include/vak/vak.hpp"
#include "tests/lib/LibHelpers.h"

namespace fs = std::filesystem;

namespace {

void set_mtime(const fs::path& p, long seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

void make_tree(const Scratch& dir) {
    // Text of two letters: every position has long chains of earlier
    // candidates, so that the settings of the search change the output.
    std::string text;
    std::uint32_t r = 12345;
    for (int i = 0; i < 60000; ++i) {
        r = r * 1103515245u + 12345u;
        text += (r >> 16) % 2 ? 'a' : 'b';
    }
    write_text(dir / "tree/Read Me.txt", text);
    write_text(dir / "tree/sub/data.bin", std::string(3000, '\7') + text);
    write_text(dir / "tree/sub/deeper/tiny", "t");
    ::chmod((dir / "tree/sub/data.bin").c_str(), 0600);
    ASSERT_EQ(::symlink("../Read Me.txt", (dir / "tree/sub/link").c_str()), 0);
    set_mtime(dir / "tree/sub/deeper", 1600000000);
}

TEST(LibWriter, ATreeIsTheArchiveOfTheCommandLine) {
    Scratch dir("writer-tree");
    make_tree(dir);
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        vak::CreateOptions options;
    };
    auto with = [](auto change) {
        vak::CreateOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"defaults", {}, {}},
        {"-k", {"-k"}, with([](vak::CreateOptions& o) { o.keep_host = true; })},
        {"-k -S", {"-k", "-S"}, with([](vak::CreateOptions& o) { o.keep_host = o.store_directories = true; })},
        {"-m1 -q9", {"-m1", "-q9"}, with([](vak::CreateOptions& o) { o.method = 1; o.level = 10; })},
        {"-m0", {"-m0"}, with([](vak::CreateOptions& o) { o.method = 0; })},
        {"-q+", {"-q+"}, with([](vak::CreateOptions& o) { o.q_plus = true; })},
        {"-q0 -j1", {"-q0", "-j1"}, with([](vak::CreateOptions& o) { o.level = 1; o.threads = 1; })},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string cli = "cli" + std::to_string(n) + ".vak", lib = "lib" + std::to_string(n) + ".vak";
        ++n;
        std::vector<std::string> args{"a", "-s"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back(cli);
        args.push_back("tree");
        ASSERT_EQ(run_vak(args, in_dir(dir.path())).status, 0) << c.what;
        vak::Writer w = vak::Writer::create(dir.str(lib), c.options);
        w.add(dir.str("tree"), "tree");
        w.close();
        EXPECT_TRUE(same_bytes(read_text(dir / lib), read_text(dir / cli))) << c.what;
    }
}

TEST(LibWriter, DataAndNamesOfTheCallersChoosing) {
    Scratch dir("writer-data");
    const std::string text = "data from memory, data from memory\n";
    // The mode a new file gets, as the data from memory get it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const char* name : {"notes/today.txt", "elsewhere/original name"}) {
        write_text(dir / name, text);
        ::chmod((dir / name).c_str(), 0666 & ~mask);
        set_mtime(dir / name, 1700000000);
    }
    for (bool keep_host : {false, true}) {
        const std::string cli = keep_host ? "cli-k.vak" : "cli.vak";
        std::vector<std::string> args{"a"};
        if (keep_host) args.push_back("-k");
        args.insert(args.end(), {cli, "notes/today.txt"});
        ASSERT_EQ(run_vak(args, in_dir(dir.path())).status, 0);
        vak::CreateOptions o;
        o.keep_host = keep_host;
        {
            vak::Writer w = vak::Writer::create(dir.str("data.vak"), o);
            w.add_data("notes/today.txt", text.data(), text.size(), 1700000000);
        }  // closed by the destructor
        EXPECT_TRUE(same_bytes(read_text(dir / "data.vak"), read_text(dir / cli))) << "add_data, -k " << keep_host;
        {
            vak::Writer w = vak::Writer::create(dir.str("named.vak"), o);
            w.add(dir.str("elsewhere/original name"), "notes/today.txt");
            w.close();
        }
        EXPECT_TRUE(same_bytes(read_text(dir / "named.vak"), read_text(dir / cli))) << "arcname, -k " << keep_host;
    }
}

TEST(LibWriter, NothingAtThePathUntilCloseAndNothingLeftWhenAbandoned) {
    Scratch dir("writer-abandon");
    make_tree(dir);
    write_text(dir / "old.vak", "the old archive");
    const TemporaryFolder tmp(dir.str("tmp"));
    const auto staging_count = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "tmp")) n += e.path().filename().string().rfind("vak-stage-", 0) == 0;
        return n;
    };
    const std::size_t staged_before = staging_count();
    {
        vak::Writer w = vak::Writer::create(dir.str("old.vak"));
        w.add(dir.str("tree"), "tree");
        w.add_data("x.txt", "x", 1);
        EXPECT_EQ(read_text(dir / "old.vak"), "the old archive");
        w.discard();
    }
    EXPECT_EQ(read_text(dir / "old.vak"), "the old archive");
    EXPECT_EQ(staging_count(), staged_before);
    try {
        vak::Writer w = vak::Writer::create(dir.str("new.vak"));
        w.add_data("y.txt", "y", 1);
        throw std::runtime_error("the caller fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(dir / "new.vak"));
    EXPECT_EQ(staging_count(), staged_before);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "a temporary archive was left behind";

    // Closing replaces the old archive with the new one.
    vak::Writer w = vak::Writer::create(dir.str("old.vak"));
    w.add_data("z.txt", "z", 1);
    w.close();
    EXPECT_EQ(vak::Archive::open(dir.str("old.vak")).entries().size(), 1u);
}

TEST(LibWriter, NamesThatWouldLeadOutsideAreRefused) {
    Scratch dir("writer-names");
    write_text(dir / "f", "f");
    vak::Writer w = vak::Writer::create(dir.str("a.vak"));
    for (const char* bad : {"/etc/passwd", "../up", "a/../../up", "a//b", "./a", "@list"}) {
        try {
            w.add_data(bad, "x", 1);
            ADD_FAILURE() << bad << " taken";
        } catch (const vak::Error& e) {
            EXPECT_EQ(e.status(), vak::Status::unsafe_path) << bad;
        }
        EXPECT_THROW(w.add(dir.str("f"), bad), vak::Error) << bad;
    }
    try {
        w.add(dir.str("missing"));
        ADD_FAILURE() << "a missing file taken";
    } catch (const vak::Error& e) {
        EXPECT_EQ(e.status(), vak::Status::not_found);
    }
    w.discard();
}

// A zero byte would cut a path short, and a character without a DOS form
// would become '?': either way another file than the one named. Such
// paths are refused and nothing is written under another name.
TEST(LibWriter, PathsThatCannotBeNamedExactlyAreRefused) {
    Scratch dir("writer-paths");
    write_text(dir / "f", "f");
    write_text(dir / "t.vak", "");
    {
        vak::Writer w = vak::Writer::create(dir.str("t.vak"));
        w.add_data("x.txt", "x", 1);
        w.close();
    }
    const std::string zero_byte = std::string("t.vak") + '\0' + "more";
    struct Case {
        std::string path;
        vak::Status status;
    };
    const Case cases[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC.vak", vak::Status::unsupported},  // CJK
        {"\xE9t\xE9.vak", vak::Status::unsupported},                  // Latin-1 bytes
        {zero_byte, vak::Status::usage},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/" + c.path;
        try {
            vak::Writer::create(path).close();
            ADD_FAILURE() << "created " << c.path;
        } catch (const vak::Error& e) {
            EXPECT_EQ(e.status(), c.status) << c.path;
        }
        try {
            vak::Archive::open(path);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const vak::Error& e) {
            EXPECT_EQ(e.status(), c.status) << c.path;
        }
        vak::Archive sound = vak::Archive::open(dir.str("t.vak"));
        EXPECT_THROW(sound.extract(dir.path() + "/out" + c.path.substr(0, c.path.size() - 4)), vak::Error)
            << c.path;
    }
    vak::Writer w = vak::Writer::create(dir.str("n.vak"));
    try {
        w.add(dir.str("f") + '\0' + "g");
        ADD_FAILURE() << "a path with a zero byte taken";
    } catch (const vak::Error& e) {
        EXPECT_EQ(e.status(), vak::Status::usage);
    }
    w.discard();
    // Nothing made under a '?' spelling or a shortened name.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "t.vak"}));
}

// The archive at the path is what the new one replaces: a tree added that
// holds it does not store the old archive in the new one, as `vak a`
// passes over its own archive.
TEST(LibWriter, TheArchiveItReplacesIsNotAdded) {
    Scratch dir("writer-self");
    write_text(dir / "tree/a.txt", "a");
    for (bool keep_host : {false, true}) {
        vak::CreateOptions options;
        options.keep_host = keep_host;
        for (int round = 0; round < 2; ++round) {
            vak::Writer w = vak::Writer::create(dir.str("tree/self.vak"), options);
            w.add(dir.str("tree"));
            w.close();
        }
        const vak::Archive a = vak::Archive::open(dir.str("tree/self.vak"));
        ASSERT_EQ(a.entries().size(), 1u) << keep_host << " " << a.entries().back().name;
        EXPECT_NE(a.entries()[0].name.find("A.TXT"), std::string::npos) << a.entries()[0].name;
    }
}

// Under a name of the caller's choosing the tree is staged first: the
// archive it replaces is left out of what is staged, wherever in the tree
// it stands, so that rewriting the archive does not make it grow.
TEST(LibWriter, TheArchiveItReplacesIsNotAddedUnderAnotherName) {
    Scratch dir("writer-self-renamed");
    write_text(dir / "tree/a.txt", "a");
    fs::create_directories(dir / "tree/sub");
    for (const char* target : {"tree/self.vak", "tree/sub/self.vak"}) {
        for (int round = 0; round < 2; ++round) {
            vak::Writer w = vak::Writer::create(dir.str(target));
            w.add(dir.str("tree"), "renamed");
            w.close();
        }
        const vak::Archive a = vak::Archive::open(dir.str(target));
        ASSERT_EQ(a.entries().size(), 1u) << target << " " << a.entries().back().name;
        EXPECT_NE(a.entries()[0].name.find("A.TXT"), std::string::npos) << a.entries()[0].name;
        fs::remove(dir / target);
    }
    // The archive itself under another name is passed over too.
    const std::string self = dir.str("self.vak");
    write_text(self, "the old archive");
    vak::Writer w = vak::Writer::create(self);
    w.add(self, "copy.vak");
    w.add_data("k.txt", "k", 1);
    w.close();
    const vak::Archive a = vak::Archive::open(self);
    ASSERT_EQ(a.entries().size(), 1u) << a.entries().back().name;
    EXPECT_EQ(a.entries()[0].name, "K.TXT");
}

// A close that failed wrote nothing, so a second close (a caller that
// retries, a scope that closes again) fails the same way rather than
// report an archive that is not there; a close that worked, or one after
// discard(), does nothing.
TEST(LibWriter, ACloseAfterAFailedCloseFailsAgain) {
    Scratch dir("writer-close-again");
    write_text(dir / "f.txt", "f");
    struct Case {
        const char* what;
        std::string path;
        vak::ProgressCallback progress;
        vak::Status status;
    };
    const Case cases[] = {
        {"no directory for the archive", dir.str("missing/x.vak"), nullptr, vak::Status::io_error},
        {"cancelled", dir.str("cancelled.vak"), [](const vak::Progress&) { return false; }, vak::Status::cancelled},
    };
    for (const Case& c : cases) {
        vak::CreateOptions o;
        o.progress = c.progress;
        for (bool discard_between : {false, true}) {
            vak::Writer w = vak::Writer::create(c.path, o);
            w.add(dir.str("f.txt"));
            std::string first;
            try {
                w.close();
                ADD_FAILURE() << c.what << ": closed";
            } catch (const vak::Error& e) {
                EXPECT_EQ(e.status(), c.status) << c.what;
                first = e.what();
            }
            if (discard_between) {
                w.discard();
                EXPECT_NO_THROW(w.close()) << c.what << ": after discard()";
                continue;
            }
            try {
                w.close();
                ADD_FAILURE() << c.what << ": the second close reported success";
            } catch (const vak::Error& e) {
                EXPECT_EQ(e.status(), c.status) << c.what;
                EXPECT_EQ(e.what(), first) << c.what;
            }
            EXPECT_THROW(w.add(dir.str("f.txt")), vak::Error) << c.what;
            EXPECT_FALSE(fs::exists(c.path)) << c.what;
        }
    }
    vak::Writer w = vak::Writer::create(dir.str("good.vak"));
    w.add(dir.str("f.txt"));
    w.close();
    EXPECT_NO_THROW(w.close());
    EXPECT_EQ(vak::Archive::open(dir.str("good.vak")).entries().size(), 1u);
}

}  // namespace
