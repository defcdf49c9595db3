// Proves envelope verification with the real archiver on archives that
// vak wrote and the test sealed: t and x report the creator and go on with
// the entries after the envelope; a changed entry byte ends t with error
// 30 naming the creator; a creator name of all 64 bytes verifies, and the
// progress line never outlives the check; an unknown kind is reported and
// the run ends with status 31; l and v neither verify nor mention the envelope; in a
// self-extractor the covered range starts after the stub, so the sealed
// archive still verifies there, and the stub itself ignores the envelope.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/envelope/SealedFixture.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr std::size_t HEADER_SIZE = 8;
constexpr std::size_t TRAILER_AND_END = 9;
constexpr std::uint8_t SECURED_FLAG = 4;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ARC.VAK in dir: A.TXT, then the sealed envelope, then B.TXT. The records
// come from archives made by vak a; the envelope covers A.TXT's record.
struct SealedArchive {
    ScratchDir dir;
    std::string path = dir / "ARC.VAK";
    std::size_t a_data_offset = 0;

    explicit SealedArchive(std::uint16_t kind, const std::string& creator = "ACME Seal Works") {
        write_file(dir / "A.TXT", "the first entry, covered by the seal\n");
        write_file(dir / "B.TXT", "the second entry, after the envelope\n");
        const std::string a = archive_of("ONE", "A.TXT");
        const std::string b = archive_of("TWO", "B.TXT");
        std::vector<std::uint8_t> bytes(a.begin(), a.end() - TRAILER_AND_END);
        bytes[7] |= SECURED_FLAG;
        a_data_offset = bytes.size() - 10;
        append_sealed_envelope(bytes, HEADER_SIZE, {kind, creator, 0});
        bytes.insert(bytes.end(), b.begin() + HEADER_SIZE, b.end());
        write_file(path, std::string(bytes.begin(), bytes.end()));
    }
    std::string archive_of(const std::string& name, const std::string& file) {
        const RunResult r = run_vak({"a", name, file}, here());
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / (name + ".VAK"));
    }
    RunOptions here() const {
        RunOptions o;
        o.cwd = dir.path();
        return o;
    }
    void change_byte(std::size_t offset) {
        std::string bytes = read_file(path);
        bytes[offset] ^= 0x01;
        write_file(path, bytes);
    }
};

TEST(EnvelopeRun, ExtractionAndTestingReportTheCreatorAndGoOn) {
    for (const char* command : {"t", "x"}) {
        SealedArchive arc(32);
        remove((arc.dir / "B.TXT").c_str());
        const std::vector<std::string> args = command == std::string("x")
            ? std::vector<std::string>{"x", "-o1", "ARC"} : std::vector<std::string>{"t", "ARC"};
        const RunResult r = run_vak(args, arc.here());
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_TRUE(contains(r.out, "SE ok: Creator: ACME Seal Works\n")) << command << r.out;
        if (command == std::string("x")) EXPECT_TRUE(file_exists(arc.dir / "B.TXT"));
        else EXPECT_TRUE(contains(r.err + r.console, "B.TXT")) << r.err;
    }
}

TEST(EnvelopeRun, AChangedEntryEndsTheTestWithCorruptedArchive) {
    SealedArchive arc(16);
    arc.change_byte(arc.a_data_offset);
    const RunResult r = run_vak({"t", "ARC"}, arc.here());
    EXPECT_EQ(r.status, 30);
    EXPECT_TRUE(contains(r.err, "Corrupted archive (ACME Seal Works)!")) << r.err;
    EXPECT_FALSE(contains(r.out, "SE ok"));
}

// A creator name of all 64 bytes verifies like any other, and whatever
// the outcome the progress line is gone from the console (without a
// terminal a line cleared is never written to standard error).
TEST(EnvelopeRun, ACreatorNameOfSixtyFourBytesVerifiesAndTheProgressLineIsCleared) {
    const std::string full = "Sixty-four letters of seal: ACME Seal Works, Archive Division 64";
    for (const bool changed : {false, true}) {
        SealedArchive arc(32, full);
        if (changed) arc.change_byte(arc.a_data_offset);
        const RunResult r = run_vak({"t", "ARC"}, arc.here());
        EXPECT_EQ(r.status, changed ? 30 : 0) << r.err;
        if (changed) EXPECT_TRUE(contains(r.err, "Corrupted archive (" + full + ")!")) << r.err;
        else EXPECT_TRUE(contains(r.out, "SE ok: Creator: " + full + "\n")) << r.out << r.err;
        EXPECT_FALSE(contains(r.err, "Security Envelope evaluation")) << r.err;
    }
}

TEST(EnvelopeRun, AnUnknownKindIsReportedAndEndsWithStatus31) {
    SealedArchive arc(48);
    const RunResult r = run_vak({"t", "ARC"}, arc.here());
    EXPECT_EQ(r.status, 31) << r.err;
    EXPECT_TRUE(contains(r.err, "Can't verify this SECURE ARCHIVE (0030)!\n")) << r.err;
    EXPECT_TRUE(contains(r.err + r.console, "B.TXT")) << "the entry after the envelope is tested";
}

TEST(EnvelopeRun, ListingsNeitherVerifyNorMentionTheEnvelope) {
    for (std::uint16_t kind : {std::uint16_t(32), std::uint16_t(48)}) {
        SealedArchive arc(kind);
        arc.change_byte(arc.a_data_offset);  // would fail a verification
        for (const char* command : {"l", "v"}) {
            const RunResult r = run_vak({command, "ARC"}, arc.here());
            EXPECT_EQ(r.status, 0) << command << r.err;
            EXPECT_FALSE(contains(r.out + r.err, "SE ok")) << command;
            EXPECT_FALSE(contains(r.out + r.err, "SECURE")) << command;
            EXPECT_FALSE(contains(r.out + r.err, "ACME")) << command;
        }
    }
}

TEST(EnvelopeRun, ASealedSelfExtractorVerifiesAfterItsStub) {
    SealedArchive arc(32);
    ASSERT_EQ(run_vak({"s", "ARC"}, arc.here()).status, 0);
    // A change inside the stub lies outside the covered range.
    std::string sfx = read_file(arc.dir / "ARC.EXE");
    sfx[200] ^= 0x01;
    write_file(arc.dir / "ARC.EXE", sfx);
    const RunResult tested = run_vak({"t", "ARC.EXE"}, arc.here());
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_TRUE(contains(tested.out, "SE ok: Creator: ACME Seal Works\n")) << tested.out;

    const std::string stub_length_sfx = read_file(arc.dir / "ARC.EXE");
    const std::size_t stub_length = stub_length_sfx.size() - read_file(arc.path).size();
    std::string changed = stub_length_sfx;
    changed[stub_length + arc.a_data_offset] ^= 0x01;
    write_file(arc.dir / "ARC.EXE", changed);
    EXPECT_EQ(run_vak({"t", "ARC.EXE"}, arc.here()).status, 30);
}

TEST(EnvelopeRun, TheStubPassesOverTheEnvelope) {
    SealedArchive arc(32);
    ASSERT_EQ(run_vak({"s", "ARC"}, arc.here()).status, 0);
    mkdir((arc.dir / "OUT").c_str(), 0755);
    RunOptions in_out;
    in_out.cwd = arc.dir / "OUT";
    const RunResult r = run_program(arc.dir / "ARC.EXE", {}, in_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "ACME"));
    EXPECT_EQ(read_file(arc.dir / "OUT/B.TXT"), read_file(arc.dir / "B.TXT"));
}

}  // namespace
