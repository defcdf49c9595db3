// The archiver's fatal_error: the message on standard error (with its
// bells only when that is a terminal), the pause
// with its countdown on the console, and the exit with the code as status
// through the normal program exit, so that the registered exit routines
// (temporary-file clean-up, table release, break-handler restore) run.
// The pause waits only on a real terminal, so scripts never hang on it.
#include <cstdlib>

#include "console/Errors.h"
#include "console/FatalText.h"
#include "console/Worker.h"
#include "dos/Dos.h"

namespace {

// The longest pause after a fatal message, in tenths of a second; a key
// press ends it at once. Long enough to read the message on a screen that
// a batch run is about to scroll away.
constexpr int ERROR_PAUSE_TICKS = 300;
constexpr unsigned PAUSE_TICK_MS = 100;

// Counts down from 30 seconds on the console; a key ends the wait (the dos
// layer reads a multi-code key whole, so nothing of it is left behind).
// The terminal shows none of the keys typed meanwhile.
void error_pause() {
    const dos::QuietKeys quiet;
    for (int ticks = ERROR_PAUSE_TICKS; ticks > 9; --ticks) {
        const int seconds = ticks / 10;
        const char figure[3] = {'\r', char('0' + seconds / 10 % 10), char('0' + seconds % 10)};
        dos::console_put(figure, sizeof figure);
        dos::sleep_ms(PAUSE_TICK_MS);
        if (dos::key_waiting()) {
            dos::read_key();
            break;
        }
    }
    dos::console_put("\r  \r", 4);
}

bool exiting = false;

}  // namespace

void fatal_error(ErrorCode code, const char* name) {
    fatal_error_on_worker(code, name);
    dos::flush_stdout();
    const std::string text = archiver_fatal_text(code, name, dos::stderr_is_terminal());
    dos::write_stderr(text.data(), text.size());
    // A fatal error raised by an exit routine must not start a second exit.
    if (exiting) std::_Exit(code);
    exiting = true;
    if (code != ERR_TERMINATED && dos::console_is_terminal()) error_pause();
    std::exit(code);
}
