// Break handling: Ctrl-C and the termination signals are counted instead of
// ending the program; the work polls break_pending() at fixed points and
// winds down in order.
#pragma once

void install_break_handler();   // once; later calls do nothing
void restore_break_handler();   // restores the previous handlers; idempotent
bool break_pending();           // true once a break was counted
// Test hook: VAK_TEST_BREAK_AT_POLL=N makes the Nth break_pending() count
// a break. Unset (as in every ordinary run) it changes nothing.
void take_break_poll_from_environment();
