// Proves that a break (SIGINT or SIGTERM) at any moment of an update,
// an extraction or a comment leaves either the archive exactly as it was
// or exactly as the uninterrupted run makes it, never anything between;
// that no temporary file is left behind; and that extraction leaves no
// partial output file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/faults/FaultHelpers.h"

namespace {

struct Scenario {
    const char* name;
    std::vector<std::string> args;  // the archive is ARC.VAK in the work directory
};

// Builds the starting directory: three inputs and an archive holding one.
void prepare(const ScratchDir& dir) {
    write_dated_file(dir / "ONE.TXT", sample_bytes(3 << 20, 1));
    write_dated_file(dir / "TWO.TXT", sample_bytes(3 << 20, 2));
    write_dated_file(dir / "THREE.TXT", sample_bytes(2 << 20, 3));
    write_dated_file(dir / "NOTE.TXT", "a comment\n");
    RunResult r = run_vak({"a", "ARC", "ONE.TXT", "TWO.TXT"}, in_dir(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
}

void expect_no_run_files(const std::string& dir) {
    EXPECT_EQ(run_files_in(dir), std::vector<std::string>{});
}

}  // namespace

TEST(Interrupt, UpdatesAreAllOrNothing) {
    const Scenario scenarios[] = {
        {"add", {"a", "ARC", "THREE.TXT"}},
        {"update", {"u", "ARC", "*.TXT"}},
        {"delete", {"d", "ARC", "ONE.TXT"}},
        {"comment", {"c", "ARC", "NOTE.TXT"}},
    };
    for (const auto& s : scenarios) {
        ScratchDir complete;
        prepare(complete);
        std::string before = read_file(complete / "ARC.VAK");
        run_vak(s.args, in_dir(complete.path()));
        std::string after = read_file(complete / "ARC.VAK");
        ASSERT_NE(before, after) << s.name;

        int signals[] = {SIGINT, SIGTERM};
        for (unsigned delay_ms : {0u, 40u, 120u, 300u, 700u}) {
            for (int sig : signals) {
                ScratchDir dir;
                prepare(dir);
                RunResult r = run_vak(s.args, signalled(dir.path(), sig, delay_ms));
                std::string now = read_file(dir / "ARC.VAK");
                EXPECT_TRUE(now == before || now == after)
                    << s.name << " interrupted after " << delay_ms << " ms, status " << r.status;
                // A signal that comes before the program has installed its
                // handler ends it at once, before it has touched anything;
                // one that comes after the handler is given back at the end
                // ends it with the work complete.
                const bool killed_outside_run =
                    r.status == 128 + sig && (now == before || now == after);
                EXPECT_TRUE(r.status == 0 || r.status == 24 || killed_outside_run)
                    << s.name << ": " << r.status << r.err;
                if (r.status == 24) {
                    EXPECT_NE(r.err.find("Terminated by user"), std::string::npos);
                }
                expect_no_run_files(dir.path());
            }
        }
    }
}

TEST(Interrupt, ExtractionLeavesNoPartialFile) {
    ScratchDir source;
    prepare(source);
    RunResult added = run_vak({"a", "ARC", "THREE.TXT"}, in_dir(source.path()));
    ASSERT_EQ(added.status, 0);
    auto originals = snapshot(source.path());
    for (unsigned delay_ms : {0u, 30u, 80u, 160u, 400u}) {
        for (int sig : {SIGINT, SIGTERM}) {
            ScratchDir out;
            RunResult r = run_vak({"x", "-o0", source / "ARC.VAK"},
                                  signalled(out.path(), sig, delay_ms));
            EXPECT_TRUE(r.status == 0 || r.status == 24 || r.status == 128 + sig) << r.status << r.err;
            for (const auto& [name, bytes] : snapshot(out.path()))
                EXPECT_EQ(bytes, originals[name]) << name << " is partial after " << delay_ms << " ms";
        }
    }
}
