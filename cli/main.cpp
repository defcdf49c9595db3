// The archiver's main: registers the exit routines (so they run on every
// way out, fatal errors included), takes the arguments as the system's own
// names and hands them to the program run with the update driver.
#include <cstdlib>

#include "cli/Entry.h"
#include "console/Break.h"
#include "ops/Driver.h"

int main(int argc, char** argv) {
    std::atexit(restore_break_handler);
    std::atexit(exit_cleanup);
    DosArguments arguments(argc, argv);
    return run_archiver(arguments.argc(), arguments.argv(),
                        ArchiveDriver{process_archive}, &arguments.host_forms());
}
