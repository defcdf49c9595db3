// The stub shows no whole-run figure: the terminal gets the console's
// bytes as they are. These stand in for the archiver's passing figure
// (dos/PassingLine.cpp).
#include "dos/ConsoleLine.h"
#include "dos/HostNames.h"

namespace dos::detail {
bool passing_in_use() { return false; }
void put_on_terminal(ConsoleLine&, int, const char*, std::size_t) {}
void set_passing(const ConsoleLine&, int, const std::string&) {}
void take_off_passing() {}
}  // namespace dos::detail
