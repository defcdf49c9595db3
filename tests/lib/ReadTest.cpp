// Proves that an entry's data come back through the library as stored,
// with the CRC checked at the end (a damaged entry gives crc_error naming
// it), that test() and extract() are the t and x commands (counted errors
// in the result, hostile names refused with nothing written outside the
// destination), that failures the program would end on come back as
// Errors while the process goes on, and that the progress callback can
// cancel a call, opening one included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "include/vak/vak.hpp"
#include "tests/lib/LibHelpers.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/InChild.h"

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

std::string bytes_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string patterned(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * seed / 7 + i / 13) % 251);
    return s;
}

// A small archive made by vak: a packed entry of several chunks, a small
// one and an empty one.
std::string made_archive(const Scratch& dir) {
    write_text(dir / "in/big.bin", patterned(200000, 31));
    write_text(dir / "in/small.txt", "small text, small text, small text\n");
    write_text(dir / "in/empty", "");
    EXPECT_EQ(run_vak({"a", "-k", "-s", "arc.vak", "in"}, in_dir(dir.path())).status, 0);
    return dir.str("arc.vak");
}

TEST(LibRead, EntriesReadBackWholeAndInPieces) {
    Scratch dir("read");
    vak::Archive a = vak::Archive::open(made_archive(dir));
    for (const char* name : {"in/big.bin", "in/small.txt", "in/empty"}) {
        const vak::Entry* e = a.find(name);
        ASSERT_NE(e, nullptr) << name;
        const std::string want = read_text(dir / name);
        EXPECT_EQ(bytes_of(a.read(*e)), want) << name;
        // Odd piece sizes cross the decoder's chunks.
        std::unique_ptr<vak::EntryStream> s = a.open_entry(*e);
        std::string got;
        char buf[7777];
        for (std::size_t n; (n = s->read(buf, sizeof buf)) != 0;) got.append(buf, n);
        EXPECT_EQ(got, want) << name;
        EXPECT_EQ(s->read(buf, sizeof buf), 0u);
    }
    // Two streams of one archive read in turn.
    std::unique_ptr<vak::EntryStream> big = a.open_entry(*a.find("in/big.bin"));
    std::unique_ptr<vak::EntryStream> small = a.open_entry(*a.find("in/small.txt"));
    std::string got_big, got_small;
    char piece[1000];
    for (bool more = true; more;) {
        const std::size_t b = big->read(piece, sizeof piece);
        got_big.append(piece, b);
        const std::size_t s = small->read(piece, 3);
        got_small.append(piece, s);
        more = b != 0 || s != 0;
    }
    EXPECT_EQ(got_big, read_text(dir / "in/big.bin"));
    EXPECT_EQ(got_small, read_text(dir / "in/small.txt"));
}

TEST(LibRead, ASizeTheHeaderOnlyClaimsIsNeverAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves more address space than the limit.
    GTEST_SKIP() << "an address-space limit cannot hold under the address sanitizer";
#endif
    Scratch dir("claimed");
    TestEntry e{"HUGE.BIN", std::string(300, '\x5A')};
    e.method = 4;  // garbage for the decoder, which ends long before the claim
    e.claimed_size = 0xFFFFFFF0u;
    write_text(dir / "arc.vak", ArchiveBuilder().entry(e).finish());
    const std::string path = dir.str("arc.vak");
    const ChildResult child = run_in_child([&path] {
        const struct rlimit limit = {rlim_t(1) << 30, rlim_t(1) << 30};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
        try {
            vak::Archive a = vak::Archive::open(path);
            a.read(a.entries().at(0));
            return 2;  // read through: cannot be
        } catch (const vak::Error&) {
            return 0;
        } catch (const std::bad_alloc&) {
            return 1;
        }
    });
    EXPECT_EQ(child.status, 0) << "1: the claimed size was allocated";
}

// A readable stream that hands out its bytes in small, uneven pieces.
class PieceStream final : public vak::InputStream {
public:
    explicit PieceStream(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(void* out, std::size_t n) override {
        n = std::min({n, bytes_.size() - at_, std::size_t(1000 + at_ % 777)});
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

TEST(LibRead, AnArchiveFromAStream) {
    Scratch dir("stream");
    PieceStream in(read_text(made_archive(dir)));
    const TemporaryFolder tmp(dir.str("tmp"));
    std::size_t spooled_before = 0, spooled_during = 0, spooled_after = 0;
    const auto spooled = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "tmp"))
            n += e.path().filename().string().rfind("VKI", 0) == 0;
        return n;
    };
    spooled_before = spooled();
    {
        vak::Archive a = vak::Archive::open(in);
        spooled_during = spooled();
        EXPECT_EQ(bytes_of(a.read(*a.find("in/big.bin"))), read_text(dir / "in/big.bin"));
        EXPECT_EQ(a.test().errors, 0u);
    }
    spooled_after = spooled();
    EXPECT_EQ(spooled_during, spooled_before + 1);
    EXPECT_EQ(spooled_after, spooled_before) << "the spooled copy stayed behind";
    PieceStream junk("no archive here");
    try {
        vak::Archive::open(junk);
        ADD_FAILURE() << "junk opened";
    } catch (const vak::Error& e) {
        EXPECT_EQ(e.status(), vak::Status::bad_archive);
        EXPECT_EQ(std::string(e.what()).find("VKI"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(stream)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(spooled(), spooled_before);
    // A self-extractor from a stream: its archive is found in it.
    ASSERT_EQ(run_vak({"s", "arc.vak"}, in_dir(dir.path())).status, 0);
    PieceStream sfx(read_text(dir / "arc.exe"));
    vak::Archive from_sfx = vak::Archive::open(sfx);
    ASSERT_NE(from_sfx.find("in/small.txt"), nullptr);
    EXPECT_EQ(bytes_of(from_sfx.read(*from_sfx.find("in/small.txt"))), read_text(dir / "in/small.txt"));
}

TEST(LibRead, ADamagedEntryGivesCrcErrorWithItsName) {
    Scratch dir("crc");
    TestEntry good{"GOOD.TXT", "good data"};
    TestEntry bad{"BAD.TXT", "bad data"};
    bad.wrong_crc = true;
    write_text(dir / "arc.vak", ArchiveBuilder().entry(good).entry(bad).finish());
    vak::Archive a = vak::Archive::open(dir.str("arc.vak"));
    EXPECT_EQ(bytes_of(a.read(*a.find("GOOD.TXT"))), "good data");
    try {
        a.read(*a.find("bad.txt"));
        ADD_FAILURE() << "a wrong CRC read through";
    } catch (const vak::Error& e) {
        EXPECT_EQ(e.status(), vak::Status::crc_error);
        EXPECT_EQ(e.entry(), "BAD.TXT");
    }
    // test() counts it, as `vak t` does, and goes on past it.
    const vak::Archive::Result r = a.test();
    EXPECT_EQ(r.entries, 2u);
    EXPECT_EQ(r.errors, 1u);
    EXPECT_EQ(r.failed, std::vector<std::string>{"BAD.TXT"});
    vak::ExtractOptions workers;
    workers.threads = 3;
    EXPECT_EQ(a.extract(dir.str("out"), {}, workers).failed, std::vector<std::string>{"BAD.TXT"});
    bool named = false;
    for (const std::string& m : r.messages) named = named || m.find("CRC-error in BAD.TXT") != std::string::npos;
    EXPECT_TRUE(named);
    Scratch other("crc-sound");
    const vak::Archive::Result sound = vak::Archive::open(made_archive(other)).test();
    EXPECT_EQ(sound.errors, 0u);
    EXPECT_EQ(sound.entries, 3u);
}

TEST(LibExtract, SameFilesAsTheCommandLineAndNothingOutsideTheDestination) {
    Scratch dir("extract");
    vak::Archive a = vak::Archive::open(made_archive(dir));
    const vak::Archive::Result r = a.extract(dir.str("out"));
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(r.entries, 3u);
    for (const char* name : {"in/big.bin", "in/small.txt", "in/empty"})
        EXPECT_EQ(read_text(dir / "out" / name), read_text(dir / name)) << name;
    // Names select as on the command line.
    EXPECT_EQ(a.extract(dir.str("one"), {"in/small.txt"}).entries, 1u);
    EXPECT_TRUE(fs::exists(dir / "one/in/small.txt"));
    EXPECT_FALSE(fs::exists(dir / "one/in/big.bin"));

    // Hostile names: absolute, "..", and a host block whose path is not
    // the entry's name.
    HostAttributes host;
    host.path = "../../escaped-host";
    host.kind = HostKind::regular;
    ArchiveBuilder hostile;
    hostile.entry({"/ABS.TXT", "absolute"}).entry({"../UP.TXT", "up"}).entry({"SUB/../../UP2.TXT", "up2"});
    hostile.host_entry({"HOST.TXT", "host"}, host);
    write_text(dir / "deep/er/hostile.vak", hostile.finish());
    vak::Archive h = vak::Archive::open(dir.str("deep/er/hostile.vak"));
    const vak::Archive::Result hr = h.extract(dir.str("deep/er/dest"));
    EXPECT_GT(hr.errors, 0u);
    std::size_t inside = 0;
    for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
        const std::string p = f.path().string();
        if (p.find("/deep/er/dest/") != std::string::npos) ++inside;
        EXPECT_TRUE(p.find("/deep/er/dest/") != std::string::npos || p.find("/deep/er/hostile.vak") != std::string::npos ||
                    p.find("/in") != std::string::npos || p.find("/out") != std::string::npos ||
                    p.find("/one") != std::string::npos || p.find("arc.vak") != std::string::npos ||
                    p == dir.str("deep") || p == dir.str("deep/er") || p == dir.str("deep/er/dest"))
            << "written outside the destination: " << p;
    }
    EXPECT_GT(inside, 0u) << "nothing was extracted at all";
    EXPECT_FALSE(fs::exists("/ABS.TXT"));
    EXPECT_FALSE(fs::exists(dir / "escaped-host"));
    EXPECT_FALSE(fs::exists(dir / "deep/escaped-host"));
}

TEST(LibExtract, ExactNamesSelectTheirOwnEntryAndChosenEntriesAreExactlyThose) {
    Scratch dir("exact");
    write_text(dir / "src/Notes.txt", "upper");
    write_text(dir / "src/notes.txt", "lower");
    write_text(dir / "src/what?.txt", "question");
    write_text(dir / "src/whatX.txt", "x");
    ASSERT_EQ(run_vak({"a", "-k", "-s", "arc.vak", "src"}, in_dir(dir.path())).status, 0);
    vak::Archive a = vak::Archive::open(dir.str("arc.vak"));
    // A name typed exactly selects by the exact host names, as with -k.
    EXPECT_EQ(a.extract(dir.str("one"), {"src/notes.txt"}).entries, 1u);
    EXPECT_EQ(read_text(dir / "one/src/notes.txt"), "lower");
    EXPECT_FALSE(fs::exists(dir / "one/src/Notes.txt"));
    // The entries given, whatever their names hold.
    const vak::Entry* question = a.find("src/what?.txt");
    ASSERT_NE(question, nullptr);
    const vak::Archive::Result r = a.extract_entries(dir.str("chosen"), {question});
    EXPECT_EQ(r.entries, 1u);
    EXPECT_EQ(read_text(dir / "chosen/src/what?.txt"), "question");
    EXPECT_FALSE(fs::exists(dir / "chosen/src/whatX.txt"));
    EXPECT_EQ(a.extract_entries(dir.str("none"), {}).entries, 0u);
    vak::Archive other = vak::Archive::open(dir.str("arc.vak"));
    EXPECT_THROW(a.extract_entries(dir.str("x"), {&other.entries().front()}), vak::Error);
    // A name with a zero byte names no entry: cut there, it would name another.
    const std::string cut = std::string("src/notes.txt") + '\0' + "more";
    EXPECT_EQ(a.find(cut), nullptr);
    try {
        a.extract(dir.str("cut"), {cut});
        ADD_FAILURE() << "a name with a zero byte taken";
    } catch (const vak::Error& e) {
        EXPECT_EQ(e.status(), vak::Status::usage);
    }
    EXPECT_FALSE(fs::exists(dir / "cut/src/notes.txt"));
}

TEST(LibErrors, WhatTheProgramWouldEndOnComesBackAsAnError) {
    Scratch dir("errors");
    const std::string whole = read_text(made_archive(dir));
    // Cut inside the first entry's data: the walk reads past the end.
    write_text(dir / "cut.vak", whole.substr(0, 60));
    write_text(dir / "header.vak", whole.substr(0, 4));
    struct Case {
        const char* name;
        vak::Status status;
    };
    for (const Case& c : {Case{"cut.vak", vak::Status::bad_archive}, Case{"header.vak", vak::Status::bad_archive},
                          Case{"nothing.vak", vak::Status::not_found}}) {
        try {
            vak::Archive::open(dir.str(c.name));
            ADD_FAILURE() << c.name << " opened";
        } catch (const vak::Error& e) {
            EXPECT_EQ(e.status(), c.status) << c.name << ": " << e.what();
            EXPECT_NE(e.exit_code(), 0) << c.name;
        }
    }
    // The process went on, and the library with it.
    EXPECT_EQ(vak::Archive::open(dir.str("arc.vak")).entries().size(), 3u);
}

TEST(LibProgress, TheCallbackSeesEveryEntryAndCanCancel) {
    Scratch dir("progress");
    vak::Archive a = vak::Archive::open(made_archive(dir));
    std::size_t calls = 0;
    vak::ReadOptions seen;
    seen.progress = [&](const vak::Progress& p) {
        ++calls;
        EXPECT_EQ(p.total_entries, 3u);
        EXPECT_LE(p.done_entries, p.total_entries);
        return true;
    };
    EXPECT_EQ(a.test(seen).entries, 3u);
    EXPECT_EQ(calls, 4u);  // before the first entry, then after each

    for (unsigned threads : {1u, 4u}) {
        vak::ExtractOptions stop;
        stop.threads = threads;
        stop.progress = [](const vak::Progress& p) { return p.done_entries < 1; };
        try {
            a.extract(dir.str("cancelled" + std::to_string(threads)), {}, stop);
            ADD_FAILURE() << "not cancelled";
        } catch (const vak::Error& e) {
            EXPECT_EQ(e.status(), vak::Status::cancelled) << e.what();
        }
    }
    // An exception out of the callback ends the call as itself, once the
    // run has wound down.
    struct Stop {};
    vak::ExtractOptions throwing;
    throwing.threads = 3;
    throwing.progress = [](const vak::Progress& p) {
        if (p.done_entries == 2) throw Stop{};
        return true;
    };
    EXPECT_THROW(a.extract(dir.str("thrown"), {}, throwing), Stop);
    // The run files of a cancelled call are gone, and a later call works.
    EXPECT_EQ(a.test().errors, 0u);
}

// Opening walks every record: the callback given to open() is told each
// entry walked, and a false answer or an exception ends the open.
TEST(LibProgress, OpeningTellsEachEntryAndCanBeCancelled) {
    Scratch dir("progress-open");
    const std::string path = made_archive(dir);
    std::vector<std::size_t> done;
    vak::ReadOptions seen;
    seen.progress = [&](const vak::Progress& p) {
        done.push_back(p.done_entries);
        return true;
    };
    EXPECT_EQ(vak::Archive::open(path, seen).entries().size(), 3u);
    EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2, 3}));

    vak::ReadOptions stop;
    stop.progress = [](const vak::Progress& p) { return p.done_entries < 1; };
    try {
        vak::Archive::open(path, stop);
        ADD_FAILURE() << "not cancelled";
    } catch (const vak::Error& e) {
        EXPECT_EQ(e.status(), vak::Status::cancelled) << e.what();
    }
    struct Stop {};
    vak::ReadOptions throwing;
    throwing.progress = [](const vak::Progress&) -> bool { throw Stop{}; };
    EXPECT_THROW(vak::Archive::open(path, throwing), Stop);
}

}  // namespace
