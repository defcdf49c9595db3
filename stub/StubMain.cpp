// Entry of the self-extracting stub: prints its banner, prepares the
// checksum table and the break handler, registers the exit routines and
// extracts everything behind its own program image. Command-line arguments
// other than the program's own path are ignored; the path itself only
// names the file to read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/Break.h"
#include "dos/Dos.h"
#include "format/Crc32.h"
#include "stub/Stub.h"

namespace {

constexpr const char* BANNER = "vakSFXjr " VAK_VERSION " self-extractor, built " VAK_BUILD_DATE "\n";

void write_banner() {
    dos::write_stdout(BANNER, std::strlen(BANNER));
    dos::flush_stdout();
}

}  // namespace

int run_stub(int argc, char** argv) {
    write_banner();
    build_crc_table();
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
