// Fuzz target: the whole read path of the l, v, t, x and e commands on
// arbitrary bytes, in process, through the update driver as a program run
// would call it. Each input is written to a file in a scratch directory
// and run through l, v, t, x and e in turn: FUZZ.VAK when it begins with
// the archive magic, otherwise FUZZ.EXE, so that the search for an archive
// behind a self-extractor's stub is fuzzed too. Every run must end with an
// ordinary result or a fatal error (which throws here), never a crash, a
// sanitizer report or a hang. The input is untrusted throughout; the
// harness itself trusts only its scratch directory.
//
// Safety net: the scratch directory is a folder "inside" within a folder
// of its own. x and e may create files and directories in "inside" only;
// anything that appears beside it (an entry that climbed out) stops the
// run. The archive and whatever x and e created are removed after each
// input, so every input starts from the same empty directory.
//
// Output: standard output (listings) goes to /dev/null; the controlling
// terminal is given up, so that console text goes to standard error, which
// run-fuzzers.sh discards with -close_fd_mask.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/ProgramSettings.h"
#include "cli/Switches.h"
#include "ops/RunSettings.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "format/Crc32.h"
#include "format/archive_format.h"
#include "ops/Driver.h"
#include "ops/Selection.h"
#include "fuzz/QuietProcess.h"

namespace {

struct Rejected {};

constexpr const char* PLAIN_ARCHIVE = "FUZZ.VAK";
constexpr const char* SELF_EXTRACTOR = "FUZZ.EXE";
constexpr const char* INSIDE = "inside";

std::string outer_dir;

void fail(const char* what) {
    (void)!write(2, what, std::strlen(what));
    __builtin_trap();
}

// Removes the tree at path (as root or as its owner, whatever modes x left).
void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
        for (const std::string& name : names) remove_tree(path + "/" + name);
    }
    rmdir(path.c_str());
}

// Empties the current directory.
void remove_extracted() {
    std::vector<std::string> names;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string& name : names) remove_tree(name);
}

// Stops the run when anything but "inside" stands in the outer folder.
void check_nothing_escaped() {
    DIR* d = opendir(outer_dir.c_str());
    if (!d) fail("read_path_fuzz: scratch folder lost\n");
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 && std::strcmp(n, INSIDE) != 0)
            fail("read_path_fuzz: x wrote outside its directory\n");
    }
    closedir(d);
}

// At the end of a fuzzing run: the scratch folder goes.
void remove_scratch() {
    if (chdir("/") == 0) remove_tree(outer_dir);
}

void write_archive(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("read_path_fuzz: cannot write the archive\n");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("read_path_fuzz: cannot write the archive\n");
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// The settings the entry point leaves for "vak CMD FUZZ.VAK" with '-'
// switches.
void fresh_settings(char command) {
    RunSettings& s = mutable_run_settings();
    s = RunSettings{};
    s.command = command;
    s.switch_char = '-';
    s.path_separator = '/';
    s.foreign_separator = '\\';
    if (command == 'X' || command == 'E') s.overwrite_mode = 1;
    error_count = 0;
    envelope_unverified = false;
}

void run_command(char letter, const char* archive) {
    fresh_settings(static_cast<char>(letter - 'a' + 'A'));
    // Writable, as the entry point's are; the archive argument is already
    // taken and emptied.
    char program[] = "vak";
    char command[] = {letter, '\0'};
    char archive_argument[] = "";
    char* argv[] = {program, command, archive_argument, nullptr};
    std::string name = archive;
    try {
        const RunSettings& settings = run_settings();
        RunState state;
        const ArchiveJob job{3, argv, &name, &settings,
                             [](int argc, char** argv) -> const RunSettings& {
                                 parse_switches(argc, argv);
                                 return run_settings();
                             },
                             "", &state};
        process_archive(job);
    } catch (const Rejected&) {
    }
    exit_cleanup();
}

}  // namespace

void fatal_error(ErrorCode, const char*) { throw Rejected{}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/vak-read-fuzz-XXXXXX";
    if (!mkdtemp(templ)) fail("read_path_fuzz: no scratch folder\n");
    outer_dir = templ;
    const std::string inside = outer_dir + "/" + INSIDE;
    if (mkdir(inside.c_str(), 0700) != 0 || chdir(inside.c_str()) != 0)
        fail("read_path_fuzz: no scratch folder\n");
    std::atexit(remove_scratch);
    quiet_process_for_fuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool plain = size >= ARCHIVE_MAGIC_SIZE && is_archive_magic(data);
    const char* archive = plain ? PLAIN_ARCHIVE : SELF_EXTRACTOR;
    write_archive(archive, data, size);
    for (char letter : {'l', 'v', 't', 'x', 'e'}) run_command(letter, archive);
    remove_extracted();
    check_nothing_escaped();
    return 0;
}
