// Break handling: while installed, Ctrl-C and the termination signals only
// raise a counter (the dos layer's signal handler does the counting), and
// the work polls it at fixed points to wind down in order. Installing
// twice, or restoring twice, has no further effect, so the restore can be
// both called at the normal end and registered as an exit routine.
#include "console/Break.h"

#include "dos/Dos.h"

namespace {

volatile std::uint32_t breaks = 0;
bool installed = false;

}  // namespace

void install_break_handler() {
    if (installed) return;
    installed = true;
    breaks = 0;
    dos::install_break_signals(&breaks);
}

void restore_break_handler() {
    if (!installed) return;
    installed = false;
    dos::restore_break_signals();
}

bool break_pending() { return breaks != 0; }

std::uint32_t break_count() { return breaks; }
