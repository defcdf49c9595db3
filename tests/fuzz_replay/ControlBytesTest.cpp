// Guards against terminal escape injection: control bytes that a hostile
// archive puts in an entry name, a stored directory path, a volume label
// or the comment never reach standard output or the console, whatever
// command shows them (l, v, t, x); names keep their other characters,
// with '_' in place of each control byte, and x creates the file under
// that name.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console/RecordFaults.h"
#include "format/archive_format.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr const char* HOSTILE_NAME = "\x1b[31mRED\x07.TXT";
constexpr const char* SHOWN_NAME = "_[31mRED_.TXT";
constexpr const char* HOSTILE_COMMENT = "before\x1b]0;title\x07 \x1b[2J\x0e after\n";

bool has_control_sequence_bytes(const std::string& text) {
    for (unsigned char c : text)
        if (c == 0x1B || c == 0x07 || c == 0x0E || c == 0x9B) return true;
    return false;
}

// Rewrites an archive vak made: a stored directory and a volume label
// first, then every record with each file entry renamed to HOSTILE_NAME.
std::string with_hostile_names(const std::string& archive) {
    MemoryInput in(archive);
    MemoryOutput out;
    RecordOptions opt{.faults = &fatal_record_faults()};
    read_archive_header(in, "ARC.VAK", false, fatal_record_faults());
    out.bytes = archive.substr(0, ARCHIVE_HEADER_SIZE);
    DirectoryRecord dir;
    dir.path = "SUB\x1b[1m";
    write_block(out, make_directory_block(dir));
    VolumeLabelRecord label;
    label.label = "DISK\x1b[5m";
    write_block(out, make_volume_label_block(label));
    FileHeader h;
    for (int type; (type = read_record_header(in, h, opt)) != BLOCK_END;) {
        if (type < FILE_HEADER_MIN) {
            copy_block(static_cast<std::uint8_t>(type), in, out, opt);
            continue;
        }
        std::strcpy(h.stored_name, HOSTILE_NAME);
        h.header_size = static_cast<std::uint8_t>(18 + std::strlen(HOSTILE_NAME));
        write_file_header(out, h);
        std::string data(h.packed_size, '\0');
        in.read(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
        out.bytes += data;
    }
    return out.bytes + '\0';
}

}  // namespace

TEST(ControlBytes, NeverReachTheTerminal) {
    ScratchDir dir;
    write_file(dir / "SHORT.TXT", "a short entry\n");
    write_file(dir / "NOTE.TXT", HOSTILE_COMMENT);
    ASSERT_EQ(run_vak({"a", "ARC", "SHORT.TXT"}, in_dir(dir.path())).status, 0);
    ASSERT_EQ(run_vak({"c", "ARC", "NOTE.TXT"}, in_dir(dir.path())).status, 0);
    const std::string hostile = with_hostile_names(read_file(dir / "ARC.VAK"));

    const std::vector<std::vector<std::string>> commands = {{"l"}, {"v", "-S"}, {"t"}, {"x"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        ScratchDir run;
        write_file(run / "HOSTILE.VAK", hostile);
        std::vector<std::string> args = command;
        args.push_back("HOSTILE.VAK");
        const RunResult r = run_vak(args, in_dir(run.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(has_control_sequence_bytes(r.out)) << r.out;
        EXPECT_FALSE(has_control_sequence_bytes(r.err)) << r.err;
        if (command[0] == "l") {
            EXPECT_NE(r.out.find(SHOWN_NAME), std::string::npos) << r.out;
        }
        if (command[0] == "x") {
            EXPECT_EQ(read_file(run / SHOWN_NAME), "a short entry\n");
            struct stat st;
            EXPECT_EQ(stat((run / "SUB_[1m").c_str(), &st), 0);
        }
    }
}
