// Fuzz target: recovery from damaged archives on arbitrary bytes. First
// the record checks and the forward search alone, in memory: a walk over
// the input as the recovering reader makes it (sound records in turn, the
// search after each that is not) must move forward at every step, return
// only records that lie within the bytes and pass the checks the search
// promises, and take a file record for its data alone only when that data
// really holds its CRC (checked here for stored entries). Then t -r
// through the update driver, in process, on the input written to a file
// (FUZZ.VAK, or FUZZ.EXE when the magic is missing, so that the search
// from offset 0 is fuzzed too): an ordinary result or a fatal error (which
// throws here), never a crash, a sanitizer report or a hang. The input is
// untrusted throughout; the harness trusts only its scratch directory.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/ProgramSettings.h"
#include "cli/Switches.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/ByteIO.h"
#include "format/Crc32.h"
#include "format/Recovery.h"
#include "format/archive_format.h"
#include "ops/Driver.h"
#include "ops/RunSettings.h"
#include "fuzz/QuietProcess.h"

namespace {

struct Rejected {};

std::string scratch_dir;

void fail(const char* what) {
    (void)!write(2, what, std::strlen(what));
    __builtin_trap();
}

// A stored entry's data holds its CRC; packed ones are taken as they
// come (the driver decodes them).
bool stored_entry_holds(const std::uint8_t* data, const RecordSpan& r) {
    const std::uint8_t* record = data + r.start;
    const std::size_t head = 2u + record[0];
    ByteReader fields(record + 2);
    const std::uint8_t method = fields.u8();
    fields.u32();
    fields.u32();
    fields.u16();
    fields.u16();
    fields.u8();
    const std::uint32_t stored_crc = fields.u32();
    if ((method & 0x0F) != 0) return true;
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, record + head, r.length - head);
    return ~crc == stored_crc;
}

void walk_in_memory(const std::uint8_t* data, std::size_t size) {
    MemoryRecordBytes bytes(data, size);
    const bool plain = size >= ARCHIVE_HEADER_SIZE && is_archive_magic(data);
    std::uint64_t pos = plain ? ARCHIVE_HEADER_SIZE : 0;
    bool searching = !plain;
    std::optional<RecordSpan> last_file;
    std::optional<std::uint64_t> previous_start;
    const EntryCheck check = [&](const RecordSpan& r) {
        if (r.end() > size) fail("recover_fuzz: a checked entry passes the end\n");
        return stored_entry_holds(data, r);
    };
    while (pos < size) {
        std::optional<RecordSpan> r;
        if (!searching) r = sound_record_at(bytes, pos);
        if (r && r->kind == RecordKind::end) {
            r = find_next_record(bytes, r->end(), check, last_file);
            if (!r || r->kind == RecordKind::end) return;
        } else if (!r) {
            r = find_next_record(bytes, pos, check, last_file);
            if (!r) return;
            if (!plausible_record_at(bytes, r->start)) fail("recover_fuzz: the search took an implausible record\n");
        }
        if (r->end() > size || r->length == 0) fail("recover_fuzz: a record passes the end\n");
        // Forward at every step: each record begins after the one before
        // (a search after a file record may begin inside its data).
        if (previous_start && r->start <= *previous_start) fail("recover_fuzz: the walk went back\n");
        previous_start = r->start;
        searching = false;
        last_file = r->kind == RecordKind::file ? r : std::nullopt;
        pos = r->end();
        if (r->kind == RecordKind::end) return;
    }
}

void write_archive(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("recover_fuzz: cannot write the archive\n");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("recover_fuzz: cannot write the archive\n");
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

void test_with_recovery(const char* archive) {
    RunSettings& s = mutable_run_settings();
    s = RunSettings{};
    s.command = 'T';
    s.path_separator = '/';
    s.foreign_separator = '\\';
    error_count = 0;
    envelope_unverified = false;
    char program[] = "vak";
    char command[] = "t";
    char archive_argument[] = "";
    char* argv[] = {program, command, archive_argument, nullptr};
    std::string name = archive;
    try {
        const RunSettings& settings = run_settings();
        RunState state;
        const ArchiveJob job{3, argv, &name, &settings,
                             [](int argc, char** argv) -> const RunSettings& {
                                 parse_switches(argc, argv);
                                 mutable_run_settings().recover = true;
                                 return run_settings();
                             },
                             "", &state};
        process_archive(job);
    } catch (const Rejected&) {
    }
    exit_cleanup();
}

void remove_scratch() {
    if (chdir("/") == 0) {
        unlink((scratch_dir + "/FUZZ.VAK").c_str());
        unlink((scratch_dir + "/FUZZ.EXE").c_str());
        rmdir(scratch_dir.c_str());
    }
}

}  // namespace

void fatal_error(ErrorCode, const char*) { throw Rejected{}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/vak-recover-fuzz-XXXXXX";
    if (!mkdtemp(templ) || chdir(templ) != 0) fail("recover_fuzz: no scratch folder\n");
    scratch_dir = templ;
    std::atexit(remove_scratch);
    quiet_process_for_fuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    walk_in_memory(data, size);
    const bool plain = size >= ARCHIVE_MAGIC_SIZE && is_archive_magic(data);
    const char* archive = plain ? "FUZZ.VAK" : "FUZZ.EXE";
    write_archive(archive, data, size);
    test_with_recovery(archive);
    unlink(archive);
    return 0;
}
