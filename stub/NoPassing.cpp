// The stub shows no whole-run figure: the terminal gets the console's
// bytes as they are. These stand in for the archiver's passing figure
// (dos/PassingLine.cpp).
#include "dos/ConsoleLine.h"
#include "dos/HostNames.h"

namespace dos::detail {
void put_on_terminal(ConsoleLine& line, int fd, const char* bytes, std::size_t n) {
    std::string done;
    line.put(bytes, n, done);
    write_all(fd, bytes, n);
}
void set_passing(const ConsoleLine&, int, const std::string&) {}
void take_off_passing() {}
}  // namespace dos::detail
