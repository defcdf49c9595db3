// Break signals: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP are
// counted instead of ending the program; the work polls the counter and
// winds down in order.
//
// Relies on sigaction. The handler only increments the counter, which is
// all that is safe inside a signal handler.
#include <csignal>

#include "dos/HostNames.h"

#include "dos/Dos.h"

namespace dos {
namespace {

constexpr int BREAK_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int SIGNAL_COUNT = sizeof BREAK_SIGNALS / sizeof BREAK_SIGNALS[0];

volatile std::uint32_t* break_counter = nullptr;
struct sigaction previous[SIGNAL_COUNT];
bool installed = false;

void count_break(int) {
    if (break_counter) *break_counter = *break_counter + 1;
}

}  // namespace

void install_break_signals(volatile std::uint32_t* counter) {
    if (installed) return;
    break_counter = counter;
    struct sigaction action = {};
    action.sa_handler = count_break;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(BREAK_SIGNALS[i], &action, &previous[i]);
    installed = true;
}

namespace detail {
bool break_signalled() { return break_counter && *break_counter != 0; }
}  // namespace detail

void restore_break_signals() {
    if (!installed) return;
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(BREAK_SIGNALS[i], &previous[i], nullptr);
    installed = false;
}

}  // namespace dos
