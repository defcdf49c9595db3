// The passing figure of a terminal console (console_set_passing in
// dos/Dos.h): a whole run's progress kept along the bottom line, after a
// progress line's text or alone on an empty line, taken off before any
// other text and drawn again after the next progress figure or line end.
// The program writes to the terminal from the main thread alone (workers'
// console text is captured and replayed there), so the figure's state is
// kept once, like the terminal line itself.
//
// Relies on ConsoleLine (what the line shows, to write it again without
// the figure), TerminalHost.h (the terminal's width) and
// detail::write_all. The figure is the program's own text; the line may
// hold names from archives, which are only written again as they were.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "dos/ConsoleLine.h"
#include "dos/Dos.h"
#include "dos/HostNames.h"
#include "dos/TerminalHost.h"

namespace dos::detail {
namespace {

struct Passing {
    std::string text;
    bool drawn = false;
    std::size_t at = 0;  // its first column, when drawn
    // The terminal's line and descriptor, once a figure was set.
    const ConsoleLine* line = nullptr;
    int fd = -1;
};

Passing& passing() {
    static Passing figure;
    return figure;
}

// The columns the figure may reach: the terminal's less one, so that its
// last character never wraps the line.
std::size_t usable_columns() {
    constexpr unsigned ASSUMED = 80;  // a terminal that does not say
    const unsigned columns = terminal_host::columns();
    return (columns != 0 ? columns : ASSUMED) - 1;
}

// Appends what takes the drawn figure off the screen: the line written
// again without it, the cursor back where it was.
void erase(const ConsoleLine& line, std::string& out) {
    Passing& p = passing();
    if (!p.drawn) return;
    const std::size_t end = p.at + p.text.size();
    out += '\r';
    line.text(line.length(), out);
    out.append(end - std::min(line.length(), end), ' ');
    out += '\r';
    line.text(line.column(), out);
    p.drawn = false;
}

// Appends the figure two columns after the line's text (at the start of
// an empty line) when it fits; the cursor stays after it, which the next
// carriage return or the erasing moves.
void draw(const ConsoleLine& line, std::string& out) {
    Passing& p = passing();
    if (p.text.empty() || p.drawn) return;
    const std::size_t at = line.length() == 0 ? 0 : line.length() + 2;
    std::string shown, before;
    line.text(line.length(), shown);
    // The columns the line takes on the screen (a wide character takes two).
    const std::size_t width = shown_width(shown) + (at - line.length());
    if (width + p.text.size() > usable_columns()) return;
    line.text(line.column(), before);
    out.append(shown, before.size(), std::string::npos);  // from the cursor to the line's end
    out.append(at - line.length(), ' ');
    out += p.text;
    p.at = at;
    p.drawn = true;
}

}  // namespace

bool passing_in_use() {
    const Passing& p = passing();
    return !p.text.empty() || p.drawn;
}

void put_on_terminal(ConsoleLine& line, int fd, const char* bytes, std::size_t n) {
    if (n == 0) return;
    // A progress figure written over its three columns ("\r 45") leaves the
    // figure where it stands; anything else takes it off first.
    const bool refresh = n == 4 && bytes[0] == '\r';
    std::string out;
    if (!refresh) erase(line, out);
    out.append(bytes, n);
    std::string done;
    line.put(bytes, n, done);
    if (refresh || bytes[n - 1] == '\n') draw(line, out);
    write_all(fd, out.data(), out.size());
}

void set_passing(const ConsoleLine& line, int fd, const std::string& text) {
    Passing& p = passing();
    // However the program ends (a fatal error, a break), the figure goes.
    static const bool registered = std::atexit(take_off_passing) == 0;
    (void)registered;
    p.line = &line;
    p.fd = fd;
    if (text == p.text) return;
    std::string out;
    const bool was_drawn = p.drawn;
    erase(line, out);
    p.text = text;
    // Drawn again at once where it stood, else after the next progress
    // figure or line end.
    if (was_drawn) draw(line, out);
    write_all(fd, out.data(), out.size());
}

void take_off_passing() {
    Passing& p = passing();
    if (!p.drawn) return;
    std::string out;
    erase(*p.line, out);
    write_all(p.fd, out.data(), out.size());
}

}  // namespace dos::detail
