// Entry of the self-extracting stub: prints its banner, prepares the
// checksum table and the break handler, registers the exit routines and
// extracts everything behind its own program image. Asked for help
// (--help, -h, -? or /?) it shows a short usage instead and extracts
// nothing; other command-line arguments are ignored. The program's own
// path only names the file to read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/Break.h"
#include "dos/Dos.h"
#include "format/Crc32.h"
#include "stub/Stub.h"

namespace {

constexpr const char* BANNER = "vakSFXjr " VAK_VERSION " self-extractor, built " VAK_BUILD_DATE "\n";

constexpr const char USAGE[] =
    "Usage: run this program to extract the archive it holds.\n"
    "Every file is written into the current directory, below it where the archive\n"
    "stores a path; directories are made as needed. An existing file is replaced\n"
    "only by a newer one, otherwise it is skipped. Other arguments are ignored.\n"
    "Exit status: 0 when every entry was written or skipped as not newer;\n"
    "28 when an entry failed its CRC check, was refused or could not be written\n"
    "(the other entries are still extracted); else the number of the error that\n"
    "stopped it.\n";

bool asks_for_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 ||
           std::strcmp(arg, "/?") == 0;
}

void write_banner() {
    dos::write_stdout(BANNER, std::strlen(BANNER));
    dos::flush_stdout();
}

}  // namespace

int run_stub(int argc, char** argv) {
    write_banner();
    for (int i = 1; i < argc; ++i) {
        if (asks_for_help(argv[i])) {
            dos::write_stdout(USAGE, sizeof USAGE - 1);
            dos::flush_stdout();
            return 0;
        }
    }
    install_break_handler();
    std::atexit(restore_break_handler);
    std::atexit(close_self);
    // The full path is kept, however long: a cut-off path would name
    // another file.
    const std::string own_path = dos::own_program_path(argc > 0 ? argv[0] : "");
    extract_all_from_self(own_path.c_str());
    restore_break_handler();
    return 0;
}

int main(int argc, char** argv) { return run_stub(argc, argv); }
