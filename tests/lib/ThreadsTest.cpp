// Proves that distinct Archive and Writer objects work on distinct threads
// at once: each thread opens, reads, tests and extracts its own archive
// (one with a damaged entry, whose error is counted for it alone, not for
// the other) and writes its own, with workers of its own, while the other
// does the same; run under the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "include/vak/vak.hpp"
#include "tests/lib/LibHelpers.h"
#include "tests/support/ArchiveBuilder.h"

namespace {

TEST(LibThreads, TwoArchivesOnTwoThreadsAtOnce) {
    Scratch dir("threads");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + "\n";
    for (int i = 0; i < 12; ++i) write_text(dir / ("in/f" + std::to_string(i) + ".txt"), text + std::to_string(i));
    ASSERT_EQ(run_vak({"a", "-s", "good.vak", "in"}, in_dir(dir.path())).status, 0);
    TestEntry bad{"BAD.TXT", "bad data"};
    bad.wrong_crc = true;
    write_text(dir / "bad.vak", ArchiveBuilder().entry({"OK.TXT", "ok"}).entry(bad).finish());

    struct Outcome {
        std::size_t entries = 0, errors = 0, read = 0, written = 0;
        std::string failure;
    };
    auto work = [&](const std::string& name, Outcome& out) {
        try {
            for (int round = 0; round < 3; ++round) {
                vak::Archive a = vak::Archive::open(dir.str(name));
                out.read = 0;
                for (const vak::Entry& e : a.entries())
                    if (e.name != "BAD.TXT") out.read += a.read(e).size();
                vak::ReadOptions threads;
                threads.threads = 3;
                const vak::Archive::Result t = a.test(threads);
                out.entries = t.entries;
                out.errors = t.errors;
                vak::ExtractOptions x;
                x.threads = 3;
                x.overwrite = vak::Overwrite::always;
                a.extract(dir.str("out-" + name), {}, x);
                vak::Writer w = vak::Writer::create(dir.str("made-" + name));
                w.add(dir.str("in"), "in");
                w.add_data("note.txt", name.data(), name.size());
                w.close();
                out.written = vak::Archive::open(dir.str("made-" + name)).entries().size();
            }
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
    };
    Outcome good, damaged;
    std::thread one(work, "good.vak", std::ref(good));
    std::thread two(work, "bad.vak", std::ref(damaged));
    one.join();
    two.join();
    EXPECT_EQ(good.failure, "");
    EXPECT_EQ(damaged.failure, "");
    EXPECT_EQ(good.entries, 12u);
    EXPECT_EQ(good.errors, 0u) << "the other thread's error was counted here";
    EXPECT_EQ(good.read, 12 * text.size() + 12 + 2);
    EXPECT_EQ(damaged.entries, 2u);
    EXPECT_EQ(damaged.errors, 1u);
    EXPECT_EQ(good.written, 13u);
    EXPECT_EQ(damaged.written, 13u);
}

}  // namespace
