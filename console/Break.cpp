// Break handling: while installed, Ctrl-C and the termination signals only
// raise a counter (the dos layer's signal handler does the counting), and
// the work polls it at fixed points to wind down in order. Installing
// twice, or restoring twice, has no further effect, so the restore can be
// both called at the normal end and registered as an exit routine.
//
// For tests, the archiver reads the environment variable
// VAK_TEST_BREAK_AT_POLL=N once at start (take_break_poll_from_environment);
// it makes the Nth poll count a break, as if one had come just before it,
// so a run can be stopped at an exact point instead of racing a signal
// against it. The stub never reads it (the environment's code-page
// conversion alone would not fit its size). The value is untrusted:
// anything but a plain positive decimal number leaves polling as it is.
#include "console/Break.h"

#include "console/Worker.h"
#include "dos/Dos.h"

namespace {

volatile std::uint32_t breaks = 0;
bool installed = false;
std::uint32_t polls_until_break = 0;  // 0: no poll raises a break

}  // namespace

void take_break_poll_from_environment() {
    const char* text = dos::environment("VAK_TEST_BREAK_AT_POLL");
    if (!text || !*text) return;
    std::uint32_t n = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || n > 100000000u) return;
        n = n * 10 + static_cast<std::uint32_t>(*text - '0');
    }
    polls_until_break = n;
}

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

bool break_pending() {
    // A worker never counts a poll: it stops when the main thread tells it.
    if (const std::atomic<bool>* stop = worker_stop_flag()) return stop->load(std::memory_order_relaxed);
    if (polls_until_break != 0 && --polls_until_break == 0) breaks = breaks + 1;
    return breaks != 0;
}
