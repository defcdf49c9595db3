// Proves that dos::File keeps one consistent position through mixes of
// buffered reads, byte reads, seeks, skips and writes (compared against
// a model of the file), seeks back into pending writes included, that write failures under a file-size limit are
// reported by close(), that read-only files and directories are refused,
// that files of a unique name are new, owner-only and locked, and that the
// archive lock refuses links, waits for its holder and follows a file that
// was renamed over the locked one; that a failed open tells the system's
// reason, that bytes written over earlier ones leave the pending writes
// alone, and that a file's version changes with every write, with a new
// modification time alone and with a replacement of equal size and time,
// and that the opens of a file to add give its version as they found it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/Dos.h"
#include "dos/HostFiles.h"
#include "tests/dos/InScratchDir.h"
#include "tests/support/InChild.h"

namespace {

using FileTest = InScratchDir;

const std::uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string pattern_text(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// One step of a mixed workload, applied to the file and to a model string.
struct Step {
    enum Kind { read, read_bytes, write, seek, skip } kind;
    std::size_t amount;
};

void apply(dos::File& f, std::string& model, std::size_t& pos, const Step& step) {
    SCOPED_TRACE(testing::Message() << "step " << step.kind << " " << step.amount
                                    << " at " << pos);
    switch (step.kind) {
    case Step::read: {
        std::vector<std::uint8_t> got(step.amount);
        std::size_t n = f.read(got.data(), step.amount);
        std::size_t want = pos < model.size() ? std::min(step.amount, model.size() - pos) : 0;
        ASSERT_EQ(n, want);
        EXPECT_EQ(std::string(got.begin(), got.begin() + static_cast<long>(n)),
                  model.substr(std::min(pos, model.size()), want));
        pos += n;
        break;
    }
    case Step::read_bytes:
        for (std::size_t i = 0; i < step.amount; ++i, ++pos) {
            int want = pos < model.size() ? static_cast<std::uint8_t>(model[pos]) : -1;
            ASSERT_EQ(f.read_byte(), want);
            if (want < 0) break;
        }
        break;
    case Step::write: {
        std::string data(step.amount, static_cast<char>('A' + pos % 26));
        ASSERT_EQ(f.write(bytes_of(data), data.size()), data.size());
        if (model.size() < pos + data.size()) model.resize(pos + data.size(), '\0');
        model.replace(pos, data.size(), data);
        pos += data.size();
        break;
    }
    case Step::seek:
        ASSERT_TRUE(f.seek(step.amount));
        pos = step.amount;
        break;
    case Step::skip:
        ASSERT_TRUE(f.skip(step.amount));
        pos += step.amount;
        break;
    }
    EXPECT_EQ(f.tell(), pos);
}

TEST_F(FileTest, MixedReadsWritesAndSeeksMatchAModel) {
    const std::size_t buffer_sizes[] = {0, 7, 64, 8192};
    const std::vector<Step> steps = {
        {Step::read, 10},      {Step::read_bytes, 5},  {Step::write, 3},
        {Step::read, 100},     {Step::seek, 2},        {Step::write, 200},
        {Step::read_bytes, 70},{Step::skip, 33},       {Step::read, 5000},
        {Step::seek, 9990},    {Step::write, 20},      {Step::read, 50},
        {Step::skip, 100},     {Step::read_bytes, 3},  {Step::write, 1},
        {Step::seek, 0},       {Step::read, 20000},    {Step::read_bytes, 2},
    };
    for (std::size_t size : buffer_sizes) {
        SCOPED_TRACE(testing::Message() << "buffer " << size);
        std::string model = pattern_text(10000);
        write_file("mix.bin", model);
        dos::File f;
        f.set_buffer_size(size);
        ASSERT_TRUE(f.open("MIX.BIN", dos::File::Mode::update));
        std::size_t pos = 0;
        for (const Step& s : steps) {
            apply(f, model, pos, s);
            if (HasFatalFailure()) return;
        }
        EXPECT_TRUE(f.at_end());
        EXPECT_EQ(f.length(), model.size());
        ASSERT_TRUE(f.close());
        EXPECT_FALSE(f.error());
        EXPECT_EQ(read_file("mix.bin"), model);
    }
}

// Guards seeks within pending writes: a header written back over its
// placeholder stays in the buffer, and whatever follows (writes that fill
// the buffer from a cursor short of its end, reads, the length, a resize)
// still sees the file as written.
TEST_F(FileTest, RewritingPendingBytesMatchesAModel) {
    const std::size_t buffer_sizes[] = {7, 64, 8192};
    const std::vector<Step> steps = {
        {Step::write, 5},    {Step::write, 30},  {Step::seek, 0},     {Step::write, 5},
        {Step::seek, 35},    {Step::write, 4},   {Step::write, 50},   {Step::seek, 39},
        {Step::write, 3},    {Step::seek, 10},   {Step::write, 60},   {Step::seek, 20},
        {Step::write, 70},   {Step::seek, 89},   {Step::write, 9000}, {Step::seek, 9000},
        {Step::write, 2},    {Step::write, 100}, {Step::seek, 8990},  {Step::read, 30},
        {Step::write, 1},    {Step::seek, 10},   {Step::read_bytes, 4},
    };
    for (std::size_t size : buffer_sizes) {
        SCOPED_TRACE(testing::Message() << "buffer " << size);
        dos::File f;
        f.set_buffer_size(size);
        ASSERT_TRUE(f.open("NEW.BIN", dos::File::Mode::create));
        std::string model;
        std::size_t pos = 0;
        for (const Step& s : steps) {
            apply(f, model, pos, s);
            if (HasFatalFailure()) return;
            ASSERT_EQ(f.length(), model.size());
        }
        ASSERT_TRUE(f.seek(3));
        ASSERT_EQ(f.write(bytes_of("Z"), 1), 1u);
        model[3] = 'Z';
        f.set_buffer_size(size * 2);
        EXPECT_EQ(f.tell(), 4u);
        ASSERT_TRUE(f.close());
        EXPECT_FALSE(f.error());
        EXPECT_TRUE(read_file("NEW.BIN") == model);
    }
}

// Writes over bytes written before, wholly handed to the system, wholly
// pending, or across the two, land where they belong, leave the position
// and the pending writes alone (no flush of them: the file's length on
// disk stays), and are refused beyond the position.
TEST_F(FileTest, WritingOverEarlierBytesLeavesThePendingWritesAlone) {
    struct Case {
        std::size_t at, length;
    } cases[] = {{0, 5}, {40, 8}, {60, 10}, {70, 5}, {10, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << ", " << c.length << " bytes");
        dos::File f;
        f.set_buffer_size(64);
        ASSERT_TRUE(f.open("OVER.BIN", dos::File::Mode::create));
        std::string model = pattern_text(80);
        ASSERT_EQ(f.write(bytes_of(model), 50), 50u);  // 50 pending
        ASSERT_EQ(f.write(bytes_of(model) + 50, 30), 30u);  // the 50 handed on, 30 pending
        struct stat before;
        ASSERT_EQ(stat("OVER.BIN", &before), 0);
        const std::string over(c.length, '#');
        ASSERT_TRUE(f.write_over(c.at, bytes_of(over), over.size()));
        model.replace(c.at, c.length, over);
        struct stat after;
        ASSERT_EQ(stat("OVER.BIN", &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(f.tell(), 80u);
        EXPECT_FALSE(f.write_over(75, bytes_of(over), 6));
        ASSERT_EQ(f.write(bytes_of("END"), 3), 3u);
        ASSERT_TRUE(f.close());
        EXPECT_EQ(read_file("OVER.BIN"), model + "END");
    }
}

TEST_F(FileTest, ResizingTheBufferKeepsThePosition) {
    write_file("r.bin", pattern_text(300));
    dos::File f;
    ASSERT_TRUE(f.open("R.BIN", dos::File::Mode::update));
    EXPECT_EQ(f.read_byte(), 'a');
    f.set_buffer_size(16);
    std::uint8_t two[2];
    ASSERT_EQ(f.read(two, 2), 2u);
    EXPECT_EQ(std::string(two, two + 2), pattern_text(3).substr(1));
    ASSERT_EQ(f.write(bytes_of("XY"), 2), 2u);
    f.set_buffer_size(4096);
    EXPECT_EQ(f.tell(), 5u);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(read_file("r.bin").substr(0, 6), pattern_text(3) + "XY" + pattern_text(6).substr(5));
}

TEST_F(FileTest, SkipPastTheEndReadsNothing) {
    write_file("s.bin", "abc");
    dos::File f;
    ASSERT_TRUE(f.open("S.BIN", dos::File::Mode::read));
    EXPECT_FALSE(f.at_end());
    ASSERT_TRUE(f.skip(10));
    EXPECT_EQ(f.tell(), 10u);
    std::uint8_t b[4];
    EXPECT_EQ(f.read(b, 4), 0u);
    EXPECT_EQ(f.read_byte(), -1);
    EXPECT_TRUE(f.at_end());
    EXPECT_FALSE(f.error());
    EXPECT_EQ(f.length(), 3u);
}

TEST_F(FileTest, RefusesDirectoriesMissingFilesAndReadOnlyTargets) {
    make_dir("d");
    write_file("ro.txt", "keep");
    ASSERT_EQ(chmod("ro.txt", 0444), 0);
    dos::File f;
    EXPECT_FALSE(f.open("D", dos::File::Mode::read));
    EXPECT_FALSE(f.open("D", dos::File::Mode::create));
    EXPECT_FALSE(f.open("MISSING", dos::File::Mode::read));
    EXPECT_FALSE(f.open("MISSING", dos::File::Mode::update));
    EXPECT_FALSE(f.open("RO.TXT", dos::File::Mode::create));
    EXPECT_FALSE(f.open("RO.TXT", dos::File::Mode::update));
    EXPECT_TRUE(f.open("RO.TXT", dos::File::Mode::read));
    EXPECT_EQ(read_file("ro.txt"), "keep");
}

TEST_F(FileTest, AFailedOpenTellsTheSystemsReason) {
    make_dir("d");
    write_file("ro.txt", "keep");
    ASSERT_EQ(chmod("ro.txt", 0444), 0);
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    struct Case {
        const char* name;
        dos::File::Mode mode;
        const char* reason;
    };
    const Case cases[] = {
        {"MISSING", dos::File::Mode::read, "No such file or directory"},
        {"NO/SUCH/DIR.TXT", dos::File::Mode::create, "No such file or directory"},
        {"D", dos::File::Mode::read, "Is a directory"},
        {"RO.TXT", dos::File::Mode::update, "Permission denied"},
        {"PIPE", dos::File::Mode::read_regular, "Not a regular file"},
    };
    dos::File f;
    for (const Case& c : cases) {
        EXPECT_FALSE(f.open(c.name, c.mode)) << c.name;
        EXPECT_EQ(f.open_failure(), c.reason) << c.name;
    }
    EXPECT_FALSE(f.open_exact("pipe"));
    EXPECT_EQ(f.open_failure(), "Not a regular file");
    std::optional<dos::FileVersion> found;
    EXPECT_FALSE(f.open_plain("PIPE", found));
    EXPECT_EQ(f.open_failure(), "Not a regular file");
    EXPECT_FALSE(f.open_plain("D", found));
    EXPECT_EQ(f.open_failure(), "Is a directory");
    EXPECT_TRUE(f.open("RO.TXT", dos::File::Mode::read));
    EXPECT_EQ(f.open_failure(), "") << "an open that worked leaves no reason";
}

TEST_F(FileTest, AVersionChangesWithEveryChangeOfTheFile) {
    write_file("log", "line 1\n");
    const timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, "log", times, 0), 0);
    dos::File f;
    ASSERT_TRUE(f.open("LOG", dos::File::Mode::read));
    dos::FileVersion opened, named, exact;
    ASSERT_TRUE(f.version(opened));
    ASSERT_TRUE(dos::file_version("LOG", named));
    ASSERT_TRUE(dos::host_file_version("log", exact));
    EXPECT_EQ(named, opened);
    EXPECT_EQ(exact, opened);
    EXPECT_EQ(opened.size, 7u);
    EXPECT_EQ(opened.modified_nanoseconds, 5u);

    // A link is its own file to host_file_version, its target's to file_version.
    make_link("log", "link");
    ASSERT_TRUE(dos::file_version("LINK", named));
    ASSERT_TRUE(dos::host_file_version("link", exact));
    EXPECT_EQ(named, opened);
    EXPECT_NE(exact, opened);

    const auto changed = [&](const char* what) {
        dos::FileVersion now;
        ASSERT_TRUE(dos::file_version("LOG", now)) << what;
        EXPECT_NE(now, opened) << what;
    };
    const timespec later[2] = {{1000000000, 6}, {1000000000, 6}};
    ASSERT_EQ(utimensat(AT_FDCWD, "log", later, 0), 0);
    changed("a nanosecond later");
    // Another file of the same size and time renamed over it.
    write_file("other", "line 2\n");
    ASSERT_EQ(utimensat(AT_FDCWD, "other", times, 0), 0);
    ASSERT_EQ(rename("other", "log"), 0);
    changed("replaced");
    dos::FileVersion still;
    ASSERT_TRUE(f.version(still));
    EXPECT_EQ(still.identity, opened.identity) << "the open file is the one it was";
    EXPECT_FALSE(dos::file_version("MISSING", still));
}

// The opens that take a file to be added give its version as they found
// it, before a byte of it is read, for both ways of naming it.
TEST_F(FileTest, TheOpensOfAFileToAddGiveItsVersionAsFound) {
    write_file("data", "first\n");
    const timespec times[2] = {{1000000000, 7}, {1000000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, "data", times, 0), 0);
    using Open = std::function<bool(dos::File&, std::optional<dos::FileVersion>&)>;
    const Open exact = [](dos::File& f, std::optional<dos::FileVersion>& v) { return f.open_exact("data", v); };
    const Open plain = [](dos::File& f, std::optional<dos::FileVersion>& v) { return f.open_plain("DATA", v); };
    for (const Open& open : {exact, plain}) {
        dos::File f;
        std::optional<dos::FileVersion> found;
        ASSERT_TRUE(open(f, found));
        ASSERT_TRUE(found.has_value());
        dos::FileVersion now;
        ASSERT_TRUE(f.version(now));
        EXPECT_EQ(*found, now);
        EXPECT_EQ(found->size, 6u);
        EXPECT_EQ(found->modified_nanoseconds, 7u);
        ASSERT_TRUE(f.wait_on_reads());
        std::uint8_t bytes[16];
        EXPECT_EQ(f.read(bytes, sizeof bytes), 6u);
    }
}

// Regression guard: a write beyond the file-size limit must show as a
// failed close (not a killed process, not a silent success).
TEST_F(FileTest, WriteBeyondTheFileSizeLimitFailsClose) {
    const int status = run_in_child([] {
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        dos::File f;
        if (!f.open("BIG.BIN", dos::File::Mode::create)) return 2;
        std::string block(1000, 'x');
        for (int i = 0; i < 10; ++i) f.write(bytes_of(block), block.size());
        bool closed = f.close();
        return closed ? 3 : (f.error() ? 0 : 4);
    }).status;
    EXPECT_EQ(status, 0) << "-1: killed by a signal";
}

TEST_F(FileTest, UniqueFilesAreNewOwnerOnlyLockedAndNeverThroughALink) {
    write_file("victim", "precious");
    dos::File a, b;
    std::string name_a, name_b;
    ASSERT_TRUE(a.create_unique("", "$AK", ".VAK", name_a));
    ASSERT_TRUE(b.create_unique("", "$AK", ".VAK", name_b));
    EXPECT_NE(name_a, name_b);
    EXPECT_EQ(name_a.size(), 12u);
    struct stat st;
    ASSERT_EQ(stat(name_a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock is held: a second process cannot take it.
    const int status = run_in_child([&name_a] {
        const int fd = open(name_a.c_str(), O_RDONLY);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1;
    }).status;
    EXPECT_EQ(status, 0) << "the new file is not locked";
    EXPECT_FALSE(a.create_unique("NOSUCHDIR/", "$AK", ".VAK", name_a));
    EXPECT_EQ(read_file("victim"), "precious");
}

TEST_F(FileTest, OpenLockedRefusesLinksAndSpecialFilesAndReportsAMissingFile) {
    write_file("victim", "precious");
    make_link("victim", "link.vak");
    ASSERT_EQ(mkfifo("fifo.vak", 0600), 0);
    dos::File f;
    EXPECT_EQ(f.open_locked("LINK.VAK"), dos::File::LockResult::refused);
    EXPECT_EQ(f.open_locked("FIFO.VAK"), dos::File::LockResult::refused);
    EXPECT_EQ(f.open_locked("MISSING.VAK"), dos::File::LockResult::missing);
    EXPECT_FALSE(f.create_locked("LINK.VAK")) << "a new file is never made through a link";
    EXPECT_EQ(read_file("victim"), "precious");
    ASSERT_TRUE(f.create_locked("NEW.VAK"));
    EXPECT_TRUE(f.still_named("NEW.VAK"));
    EXPECT_FALSE(f.create_locked("NEW.VAK")) << "only where nothing stands";
}

// Guards the lock's hand-over: a waiter that wakes on a file that was
// replaced meanwhile must lock the file now at the name, not the old one.
TEST_F(FileTest, OpenLockedWaitsAndFollowsAReplacementOfTheFile) {
    write_file("ARC.VAK", "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dos::File held, replacement;
        std::string name;
        if (held.open_locked("ARC.VAK") != dos::File::LockResult::locked) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        dos::sleep_ms(200);
        if (!replacement.create_unique("", "$AK", ".VAK", name)) _exit(1);
        replacement.write(bytes_of("new"), 3);
        replacement.flush();
        if (!dos::rename_file(name.c_str(), "ARC.VAK")) _exit(1);
        held.close();  // the waiter wakes on the old file ...
        dos::sleep_ms(200);
        replacement.write(bytes_of("er"), 2);
        replacement.close();  // ... and is let in only now
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    dos::File f;
    ASSERT_EQ(f.open_locked("ARC.VAK"), dos::File::LockResult::locked);
    EXPECT_EQ(read_file("ARC.VAK"), "newer");
    EXPECT_TRUE(f.still_named("ARC.VAK"));
    f.close();
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(FileTest, MakeExecutableAddsExecuteWhereReadIsAllowed) {
    mode_t old = umask(027);
    dos::File f;
    ASSERT_TRUE(f.open("PROG.EXE", dos::File::Mode::create));
    ASSERT_EQ(chmod("PROG.EXE", 0664), 0);
    ASSERT_TRUE(f.make_executable());
    ASSERT_TRUE(f.close());
    umask(old);
    struct stat st;
    ASSERT_EQ(stat("PROG.EXE", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0774u);  // x for owner and group, not others (umask)
}

}  // namespace
