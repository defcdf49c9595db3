// Break handling: Ctrl-C and the termination signals are counted instead of
// ending the program; the work polls break_pending() at fixed points and
// winds down in order.
#pragma once

void install_break_handler();   // once; later calls do nothing
void restore_break_handler();   // restores the previous handlers; idempotent
bool break_pending();           // true once a break was counted
