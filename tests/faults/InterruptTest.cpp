// Proves that a break at any poll of an update, an extraction or a comment
// ends with "Terminated by user" (status 24) and leaves either the archive
// exactly as it was or, from one poll on, exactly as the uninterrupted run
// makes it, never anything between; that no temporary file is left
// behind; and that extraction leaves no partial output file. Every poll
// of each run is tried in turn, through the break hook that counts a
// break at the Nth poll, until a run ends before its Nth poll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/faults/FaultHelpers.h"

namespace {

// More polls than any of these runs makes: reaching it means the run
// never ends.
constexpr unsigned POLL_LIMIT = 2000;

struct Scenario {
    const char* name;
    std::vector<std::string> args;  // the archive is ARC.VAK in the work directory
};

// The inputs, several buffer refills each, and an archive holding two.
struct Inputs {
    Inputs() {
        write_dated_file(dir / "ONE.TXT", sample_bytes(70000, 1));
        write_dated_file(dir / "TWO.TXT", sample_bytes(50000, 2));
        write_dated_file(dir / "THREE.TXT", sample_bytes(40000, 3));
        write_dated_file(dir / "NOTE.TXT", "a comment\n");
        RunResult r = run_vak({"a", "ARC", "ONE.TXT", "TWO.TXT"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // A fresh copy of the inputs and the archive in another directory.
    void copy_to(const ScratchDir& to) const {
        for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE.TXT", "NOTE.TXT"})
            write_dated_file(to / name, read_file(dir / name));
        write_file(to / "ARC.VAK", read_file(dir / "ARC.VAK"));
    }
    ScratchDir dir;
};

void expect_no_run_files(const std::string& dir) {
    EXPECT_EQ(run_files_in(dir), std::vector<std::string>{});
}

}  // namespace

TEST(Interrupt, UpdatesAreAllOrNothingAtEveryPoll) {
    const Scenario scenarios[] = {
        // One worker: the polls come in one fixed order.
        {"add", {"a", "ARC", "THREE.TXT", "-j1"}},
        {"update", {"u", "ARC", "*.TXT", "-j1"}},
        {"delete", {"d", "ARC", "ONE.TXT"}},
        {"comment", {"c", "ARC", "NOTE.TXT"}},
    };
    const Inputs inputs;
    const std::string before = read_file(inputs.dir / "ARC.VAK");
    for (const auto& s : scenarios) {
        ScratchDir complete;
        inputs.copy_to(complete);
        ASSERT_EQ(run_vak(s.args, in_dir(complete.path())).status, 0) << s.name;
        const std::string after = read_file(complete / "ARC.VAK");
        ASSERT_NE(before, after) << s.name;

        // A break at the last polls, after the new archive took the old
        // one's place, still ends the run with status 24: from the first
        // poll that finds the archive complete on, every later one must.
        unsigned poll = 1, first_complete = 0;
        for (; poll < POLL_LIMIT; ++poll) {
            ScratchDir dir;
            inputs.copy_to(dir);
            const RunResult r = run_vak(s.args, break_at_poll(dir.path(), poll));
            const std::string now = read_file(dir / "ARC.VAK");
            expect_no_run_files(dir.path());
            if (r.status == 0) {
                EXPECT_TRUE(now == after) << s.name << ": run past poll " << poll;
                break;  // the run ended before this poll: every poll was tried
            }
            EXPECT_EQ(r.status, 24) << s.name << ", break at poll " << poll << ": " << r.err;
            EXPECT_NE(r.err.find("Terminated by user"), std::string::npos) << s.name << " at " << poll;
            if (now == after && first_complete == 0) first_complete = poll;
            EXPECT_TRUE(first_complete == 0 ? now == before : now == after)
                << s.name << ": a break at poll " << poll
                << (now == before ? " left the archive unchanged after a complete one" : " damaged it");
        }
        EXPECT_GT(poll, 3u) << s.name << ": too few polls to stop the run in the middle";
        EXPECT_LT(poll, POLL_LIMIT) << s.name;
    }
}

TEST(Interrupt, ExtractionLeavesNoPartialFileAtAnyPoll) {
    const Inputs inputs;
    ASSERT_EQ(run_vak({"a", "ARC", "THREE.TXT"}, in_dir(inputs.dir.path())).status, 0);
    auto originals = snapshot(inputs.dir.path());
    unsigned poll = 1;
    for (; poll < POLL_LIMIT; ++poll) {
        ScratchDir out;
        const RunResult r = run_vak({"x", "-o0", "-j1", inputs.dir / "ARC.VAK"}, break_at_poll(out.path(), poll));
        const auto extracted = snapshot(out.path());
        for (const auto& [name, bytes] : extracted)
            EXPECT_EQ(bytes, originals[name]) << name << " is partial after a break at poll " << poll;
        if (r.status == 0) {
            EXPECT_EQ(extracted.size(), 3u);
            break;
        }
        EXPECT_EQ(r.status, 24) << "break at poll " << poll << ": " << r.err;
    }
    EXPECT_GT(poll, 3u);
    EXPECT_LT(poll, POLL_LIMIT);
}
