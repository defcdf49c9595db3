// Proves x, e, p and t on stored entries through the real file layer:
// targets under a destination or the current directory, e keeping the
// final component, hostile names never writing outside the destination,
// the overwrite modes, CRC mismatches counted with the file kept, damaged
// stored entries and unknown methods passed over in step, p's exact bytes
// output, restored directories, and fatal errors leaving no partial file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <dirent.h>

#include <set>

#include "cli/ProgramSettings.h"
#include "console/Break.h"
#include "format/ExtractPolicy.h"
#include "ops/Commands.h"
#include "ops/Extract.h"
#include "ops/ParallelRun.h"
#include "pack/Pack.h"
#include "tests/ops_read/OpsReadSupport.h"
#include "tests/pack/PackHelpers.h"
#include "tests/support/FatalError.h"

namespace {

// A set makes the order readdir gives irrelevant. The names "." and ".." are kept, so expected
// sets list them, and an empty directory still differs from one that cannot be opened, which gives
// an empty set.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Tests here call walk_archive inside the test process and steer it through the shared run
// settings, then read the shared error_count and the files below out_. Settings changed in a test
// therefore hold for each later run_on in it.
class Extract : public ::testing::Test {
protected:
    // Overwrite mode 1 replaces existing files without a question. A question with no terminal to
    // answer it would leave the file alone and add to error_count, upsetting the tests that count
    // errors.
    void SetUp() override {
        reset_run_state('X');
        mutable_run_settings().overwrite_mode = 1;
        mkdir(out_.c_str(), 0700);
        mutable_run_settings().dest_dir = out_ + "/";
    }
    // Replaces the archive on each call but leaves error_count alone. A test that calls this more
    // than once either clears the count itself or expects the sum.
    void run_on(const std::string& records) {
        write_file(archive_, archive_of(records));
        walk_archive(archive_);
    }
    dos::DosDateTime stamp_of(const std::string& path) {
        std::uint8_t attributes;
        dos::DosDateTime when;
        EXPECT_TRUE(get_file_info(path.c_str(), attributes, when)) << path;
        return when;
    }
    // dir_ must stay declared ahead of the two paths, because members are initialised in
    // declaration order and both initialisers use it.
    ScratchDir dir_;
    std::string archive_ = dir_ / "ARC.VAK";
    std::string out_ = dir_ / "OUT";
};

}  // namespace

TEST_F(Extract, XWritesStoredPathsUnderTheDestination) {
    // The leading slash must be dropped, so the file lands in OUT/SRC. The DOS stamp 0x1C67 is
    // year 14 after 1980, month 3, day 7; 0x48A3 is 9 hours, 5 minutes and 3 two-second units, or
    // 9:05:06.
    FileHeader a = stored_header("/SRC/A.C", "alpha", 0x1C67, 0x48A3);
    a.attributes = dos::ATTR_ARCHIVE | dos::ATTR_READ_ONLY;
    // SetUp makes just out_, so the first entry needs SRC created, while the second finds SRC in
    // place and needs SUB below it.
    run_on(entry_bytes(a, "alpha") + entry_bytes(stored_header("SRC/SUB/B.C", "beta"), "beta"));
    EXPECT_EQ(read_file(out_ + "/SRC/A.C"), "alpha");
    EXPECT_EQ(read_file(out_ + "/SRC/SUB/B.C"), "beta");
    const dos::DosDateTime when = stamp_of(out_ + "/SRC/A.C");
    EXPECT_EQ(when.date, 0x1C67);
    EXPECT_EQ(when.time, 0x48A3);
    std::uint8_t attributes = 0;
    ASSERT_TRUE(dos::get_attributes((out_ + "/SRC/A.C").c_str(), attributes));
    EXPECT_TRUE(attributes & dos::ATTR_READ_ONLY);
    EXPECT_EQ(error_count, 0u);
}

TEST_F(Extract, XWithoutDestinationWritesUnderTheCurrentDirectory) {
    mutable_run_settings().dest_dir.clear();
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the checks and before later tests run.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(out_.c_str()), 0);
    // Backslashes count as separators and a drive prefix is dropped: "\SRC\A.C" becomes SRC/A.C
    // and "C:B.C" becomes B.C, both relative to the current directory.
    run_on(entry_bytes(stored_header("\\SRC\\A.C", "alpha"), "alpha") +
           entry_bytes(stored_header("C:B.C", "beta"), "beta"));
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(read_file(out_ + "/SRC/A.C"), "alpha");
    EXPECT_EQ(read_file(out_ + "/B.C"), "beta");
}

TEST_F(Extract, EKeepsTheFinalComponentAndDropsTheDrive) {
    mutable_run_settings().command = 'E';
    run_on(entry_bytes(stored_header("SRC/SUB/A.C", "alpha"), "alpha") +
           entry_bytes(stored_header("C:B.C", "beta"), "beta"));
    // Comparing the whole directory, not just the two files, also shows that neither SRC nor SUB
    // was created.
    EXPECT_EQ(names_in(out_), (std::set<std::string>{".", "..", "A.C", "B.C"}));
    EXPECT_EQ(read_file(out_ + "/A.C"), "alpha");
    EXPECT_EQ(read_file(out_ + "/B.C"), "beta");
}

TEST_F(Extract, HostileNamesWriteNothingOutsideTheDestination) {
    // The destination sits one level below out_, so a name that climbs one level, such as
    // "../EVIL1", would land in out_, where the listing further down would reveal it.
    const std::string nested = out_ + "/IN";
    mkdir(nested.c_str(), 0700);
    mutable_run_settings().dest_dir = nested + "/";
    DirectoryRecord evil_dir;
    evil_dir.path = "../EVILDIR";
    DirectoryRecord good_dir;
    good_dir.path = "/KEPT";
    MemoryOutput blocks;
    write_block(blocks, make_directory_block(evil_dir));
    write_block(blocks, make_directory_block(good_dir));
    std::string records = blocks.bytes;
    // Each name doubles as its entry's data, so a file's contents tell which entry wrote it. The
    // list mixes names to refuse with names to tame: a leading slash, a doubled slash, a drive,
    // and a control character that turns into an underscore.
    for (const char* name : {"../EVIL1", "SUB/../../EVIL2", "C:\\..\\EVIL3", "..", "/ABS/OK.TXT",
                             "C:/DRIVE.TXT", "//TWICE.TXT", "RUB\x7FOUT.TXT"})
        records += entry_bytes(stored_header(name, name), name);
    OutputCapture err(2);
    run_on(records);
    const std::string messages = err.text();
    EXPECT_EQ(names_in(out_), (std::set<std::string>{".", "..", "IN"}));
    EXPECT_EQ(names_in(nested),
              (std::set<std::string>{".", "..", "KEPT", "ABS", "DRIVE.TXT", "TWICE.TXT", "RUB_OUT.TXT"}));
    EXPECT_EQ(read_file(nested + "/ABS/OK.TXT"), "/ABS/OK.TXT");
    // One refused directory, EVILDIR, plus four refused entries: EVIL1, EVIL2, EVIL3 and the bare
    // "..".
    EXPECT_EQ(error_count, 5u);
    EXPECT_NE(messages.find("Skipping ../EVIL1: path leaves the destination\n"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("Skipping ../EVILDIR: path leaves the destination\n"), std::string::npos);

    // e takes only the final component, and a final ".." is refused too.
    mutable_run_settings().command = 'E';
    // Clears the five refusals above, so the count of 1 below stands for "SUB/.." alone.
    error_count = 0;
    run_on(entry_bytes(stored_header("SUB/..", "x"), "x") +
           entry_bytes(stored_header("SUB/E.TXT", "e"), "e"));
    EXPECT_EQ(error_count, 1u);
    EXPECT_EQ(read_file(nested + "/E.TXT"), "e");
    EXPECT_EQ(names_in(out_), (std::set<std::string>{".", "..", "IN"}));
}

TEST_F(Extract, OverwriteModesDecideByDate) {
    struct Case {
        std::uint8_t mode;
        std::uint16_t entry_time;  // the file on disk has 0x48A3
        bool replaced;
    };
    // The entry and the file on disk share the date 0x1C67, so the time by itself decides in mode
    // 0.
    const Case cases[] = {
        {0, 0x48A3, false},  // equal stamps: not newer
        {0, 0x48A4, true},   // two seconds newer
        {0, 0x48A2, false},
        {1, 0x48A2, true},   // always
        {2, 0x48A4, false},  // ask: without a terminal not replaced, and counted
    };
    for (const Case& c : cases) {
        const std::string target = out_ + "/A.TXT";
        write_file(target, "old");
        // The file is rewritten and stamped for each case, since the case before may have replaced
        // it. Mind the argument order: time comes before date here, but date before time in
        // stored_header.
        ASSERT_TRUE(set_file_info(target.c_str(), dos::ATTR_ARCHIVE, 0x48A3, 0x1C67));
        mutable_run_settings().overwrite_mode = c.mode;
        // The second entry shows the walk stays in step after a skip.
        run_on(entry_bytes(stored_header("A.TXT", "new", 0x1C67, c.entry_time), "new") +
               entry_bytes(stored_header("NEXT.TXT", "next"), "next"));
        EXPECT_EQ(read_file(target), c.replaced ? "new" : "old") << int(c.mode) << " " << c.entry_time;
        EXPECT_EQ(read_file(out_ + "/NEXT.TXT"), "next");
        // A NEXT.TXT left from one case would satisfy the next case's check even if the walk had
        // lost its place, and in mode 2 it would raise a second question and a second error.
        remove((out_ + "/NEXT.TXT").c_str());
    }
    EXPECT_EQ(error_count, 1u) << "only the question nobody could answer counts";
}

TEST_F(Extract, DeviceNamesAreOrdinaryFiles) {
    // Mode 0 replaces a file just when the entry is newer, so CON keeping "old" shows that it went
    // through the ordinary date check instead of being opened as a device.
    mutable_run_settings().overwrite_mode = 0;
    write_file(out_ + "/CON", "old");
    ASSERT_TRUE(set_file_info((out_ + "/CON").c_str(), dos::ATTR_ARCHIVE, 0x48A3, 0x1C67));
    run_on(entry_bytes(stored_header("CON", "new"), "new") +
           entry_bytes(stored_header("COM1", "com"), "com"));
    EXPECT_EQ(read_file(out_ + "/CON"), "old");
    EXPECT_EQ(read_file(out_ + "/COM1"), "com");
}

TEST_F(Extract, CrcMismatchIsCountedAndTheFileStays) {
    // The files read after the loop were written by the X pass; the T pass must count the same
    // single error.
    for (char command : {'X', 'T'}) {
        mutable_run_settings().command = command;
        error_count = 0;
        FileHeader bad = stored_header("BAD.TXT", "data");
        // Flipping one bit of the recorded CRC leaves the data intact, so the kept file can still
        // be compared with "data".
        bad.crc ^= 1;
        run_on(entry_bytes(bad, "data") + entry_bytes(stored_header("GOOD.TXT", "good"), "good"));
        EXPECT_EQ(error_count, 1u) << command;
    }
    EXPECT_EQ(read_file(out_ + "/BAD.TXT"), "data");
    EXPECT_EQ(read_file(out_ + "/GOOD.TXT"), "good");
}

TEST_F(Extract, DamagedStoredEntryIsReadNoFurtherThanItsData) {
    // Stored, 3 bytes of data but claiming 40: reading 40 would swallow the
    // next record.
    for (char command : {'X', 'T', 'P'}) {
        mutable_run_settings().command = command;
        error_count = 0;
        FileHeader damaged = stored_header("DAMAGED.TXT", "abc");
        damaged.original_size = 40;
        OutputCapture out;
        run_on(entry_bytes(damaged, "abc") + entry_bytes(stored_header("NEXT.TXT", "next"), "next"));
        const std::string printed = out.text();
        EXPECT_EQ(error_count, 1u) << command;
        // Nothing of the damaged entry may reach the output, not even its three real bytes.
        if (command == 'P') {
            EXPECT_EQ(printed, "next");
        }
    }
    EXPECT_FALSE(file_exists(out_ + "/DAMAGED.TXT"));
    EXPECT_EQ(read_file(out_ + "/NEXT.TXT"), "next");
}

TEST_F(Extract, UnknownMethodIsPassedOver) {
    for (char command : {'X', 'T'}) {
        mutable_run_settings().command = command;
        FileHeader odd = stored_header("ODD.TXT", "zzzz");
        odd.method = 7;
        // Searching with rfind from position 0 can match only at index 0, which makes the check
        // below a test of how the text begins.
        OutputCapture err(2);
        run_on(entry_bytes(odd, "zzzz") + entry_bytes(stored_header("NEXT.TXT", "next"), "next"));
        // Without a terminal the console shares standard error: look at
        // the start only.
        EXPECT_EQ(err.text().rfind("Unknown method: 7\n", 0), 0u);
    }
    // The count is not cleared between the passes: one error from X and one from T.
    EXPECT_EQ(error_count, 2u) << "an entry that cannot be decoded counts as an error";
    EXPECT_FALSE(file_exists(out_ + "/ODD.TXT"));
    EXPECT_EQ(read_file(out_ + "/NEXT.TXT"), "next");
}

// Regression: p used to put a CR before every LF, so a printed binary
// file came out damaged.
TEST_F(Extract, PrintGivesTheEntryBytesExactly) {
    mutable_run_settings().command = 'P';
    // Mixes a bare LF, a CR LF pair and a long run. The entry printed before it has no final
    // newline, so a separator slipped in between the two would show as well.
    const std::string data = "A\nB\r\n" + std::string(40000, 'x') + "\n";
    OutputCapture out;
    run_on(entry_bytes(stored_header("A.TXT", "A\nB"), "A\nB") +
           entry_bytes(stored_header("BIG.TXT", data), data));
    EXPECT_EQ(out.text(), "A\nB" + data);
    EXPECT_EQ(error_count, 0u);
    EXPECT_EQ(names_in(out_), (std::set<std::string>{".", ".."}));
}

TEST_F(Extract, RestoredDirectoriesCarryOnlyHiddenAndSystem) {
    DirectoryRecord fresh;
    fresh.path = "NEW/DEEP";
    fresh.attributes = dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN | dos::ATTR_READ_ONLY | dos::ATTR_ARCHIVE;
    DirectoryRecord existing;
    existing.path = "OLD";
    existing.attributes = dos::ATTR_DIRECTORY | dos::ATTR_HIDDEN;
    // OLD has to exist before the walk, so that its record meets a directory already there while
    // NEW/DEEP is created from nothing.
    mkdir((out_ + "/OLD").c_str(), 0700);
    MemoryOutput blocks;
    write_block(blocks, make_directory_block(fresh));
    write_block(blocks, make_directory_block(existing));
    run_on(blocks.bytes);
    std::uint8_t attributes = 0;
    ASSERT_TRUE(dos::get_attributes((out_ + "/NEW/DEEP").c_str(), attributes));
    // The mask 0x27 covers read-only (1), hidden (2), system (4) and archive (0x20), and leaves
    // out the directory bit 0x10. Of the bits asked for, hidden alone may survive.
    EXPECT_EQ(attributes & 0x27, dos::ATTR_HIDDEN);
    ASSERT_TRUE(dos::get_attributes((out_ + "/OLD").c_str(), attributes));
    // A directory that was already there keeps its own attributes, so the hidden bit in the record
    // is not applied.
    EXPECT_EQ(attributes & 0x27, 0);
}

TEST_F(Extract, FatalErrorsLeaveNoPartialFile) {
    // Short read of stored data: error 5 naming the archive.
    const std::string data(50000, 'd');
    const std::string whole = archive_of(entry_bytes(stored_header("CUT.TXT", data), data));
    // The cut falls inside the 50000 data bytes, so the entry's header reads normally and the
    // failure comes while its data is being read.
    write_file(archive_, whole.substr(0, whole.size() - 20000));
    try {
        walk_archive(archive_);
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, ERR_CANT_READ_ARCHIVE);
        EXPECT_EQ(e.name, archive_);
    }
    EXPECT_FALSE(file_exists(out_ + "/CUT.TXT"));

}

TEST_F(Extract, BreakDeletesThePartialFileAndGivesNoResult) {
    const std::string data(100000, 'b');
    write_file(archive_, archive_of(entry_bytes(stored_header("BIG.TXT", data), data)));
    // The block runs in a child process, so the handler and the raised break do not reach the
    // other tests. The break is already pending when extract starts. The seek passes the 8-byte
    // archive header, 2 bytes ahead of the entry header, and the header itself. Exit code 0 means
    // that no file was left and no error was counted.
    EXPECT_EXIT(
        {
            install_break_handler();
            raise(SIGINT);
            ArchiveRun run;
            run.settings = &run_settings();
            dos::File file;
            file.open(archive_.c_str(), dos::File::Mode::read);
            run.archive = &file;
            run.archive_name = archive_;
            read_archive_header(file, archive_.c_str(), false, fatal_record_faults());
            // The record reader ends a walk on a break: position by hand.
            run.header = stored_header("BIG.TXT", data);
            file.seek(8 + 2 + run.header.header_size);
            run.command = &command_row('X');
            ParallelRun(run, 0).extract(run);
            std::_Exit(file_exists(out_ + "/BIG.TXT") || error_count != 0 ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// An entry packed with the given method.
std::string packed_entry(const std::string& name, const std::string& data, int method) {
    // stored_header gets the unpacked data, so the size and CRC it derives describe the text after
    // decoding. Method and packed size are then patched before entry_bytes turns the header into
    // bytes.
    const packtest::Packed packed = packtest::pack(data, packtest::settings(method));
    // An ASSERT macro cannot be used here, because it returns without a value and this function
    // returns a string.
    EXPECT_FALSE(packed.overflow);
    FileHeader h = stored_header(name, data);
    h.method = static_cast<std::uint8_t>(method);
    h.packed_size = static_cast<std::uint32_t>(packed.bytes.size());
    return entry_bytes(h, packed.bytes);
}

// The numbers run 0, 919, 838, 757 and so on, and repeat after 1000 lines, since 7919 and 1000
// share no factor. The text thus has repeats to pack but is no plain loop. The last line is cut to
// give exactly n bytes.
std::string sample_text(std::size_t n) {
    std::string text;
    for (int line = 0; text.size() < n; ++line)
        text += "line " + std::to_string(line * 7919 % 1000) + " of the sample\n";
    text.resize(n);
    return text;
}

}  // namespace

TEST_F(Extract, PackedEntriesOfEveryMethodComeBackInChunks) {
    const std::string data = sample_text(100000);  // several chunks
    const char* const names[] = {"M1.TXT", "M2.TXT", "M3.TXT", "M4.TXT"};
    std::string records;
    for (int method = 1; method <= 4; ++method) records += packed_entry(names[method - 1], data, method);
    records += entry_bytes(stored_header("NEXT.TXT", "next"), "next");
    run_on(records);
    for (const char* name : names) EXPECT_EQ(read_file(out_ + "/" + name), data) << name;
    EXPECT_EQ(read_file(out_ + "/NEXT.TXT"), "next");
    mutable_run_settings().command = 'T';
    run_on(records);
    // Covers both passes, X and T, because the count is not cleared between them.
    EXPECT_EQ(error_count, 0u);
}

TEST_F(Extract, DamagedPackedEntryLeavesNoPartialFile) {
    // Each damaged stream either decodes to wrong bytes (a CRC error, the
    // file kept) or is refused by the decoder (the partial file removed).
    const std::string data = sample_text(80000);
    const std::string good = packed_entry("D.TXT", data, 4);
    // The offset of the first packed byte: 2 bytes ahead of the header, 18 fixed header bytes and
    // the 5 letters of "D.TXT", 25 in all. Another entry name needs another last term.
    const std::size_t body = 2 + 18 + 5;
    // Damage at offsets 28, 65 and 425 strikes early in the packed stream, and the last one
    // strikes the middle of the record.
    for (std::size_t at : {body + 3, body + 40, body + 400, good.size() / 2}) {
        std::string damaged = good;
        // XOR with a nonzero mask is certain to change the byte, whatever it held.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        error_count = 0;
        // Without this, a file kept by an earlier round could pass for this round's result, or
        // look like a partial file left behind.
        remove((out_ + "/D.TXT").c_str());
        try {
            run_on(damaged + entry_bytes(stored_header("NEXT.TXT", "next"), "next"));
            EXPECT_EQ(error_count, 1u) << at;
            EXPECT_TRUE(file_exists(out_ + "/D.TXT")) << at;
            EXPECT_EQ(read_file(out_ + "/NEXT.TXT"), "next") << at;
        } catch (const FatalError& e) {
            // Refusal by the decoder ends the walk, so NEXT.TXT is not checked on this path.
            EXPECT_EQ(e.code, ERR_CORRUPTED) << at;
            EXPECT_FALSE(file_exists(out_ + "/D.TXT")) << at;
        }
    }
}
