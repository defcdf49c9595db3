// Internal to the DOS services layer (and its tests): the console line as a
// terminal would leave it, for a console that is no terminal. Progress
// figures are redrawn in place with carriage returns; in a log file or a
// pipe those redraws would pile up. This keeps the current line instead:
// CR moves the write column back to the start (later characters overwrite),
// BS moves it back one, LF gives the line as it finally looks.
//
// Relies on nothing. The bytes are console text in UTF-8, which may hold
// names from archives (untrusted); they are only placed in cells, never
// interpreted beyond CR, LF and BS, and a line never grows beyond its
// fixed width.
#pragma once
#include <cstddef>
#include <string>

namespace dos::detail {

class ConsoleLine {
public:
    // Takes console bytes; appends to out every line they complete, as it
    // finally looks (trailing blanks trimmed) and followed by LF. A line
    // whose text was all overwritten by blanks gives nothing; an empty
    // line stays an empty line.
    void put(const char* bytes, std::size_t n, std::string& out);
    // Appends the unfinished line as it looks now (trailing blanks
    // trimmed) and starts a fresh one. False when nothing was shown.
    bool take_pending(std::string& out);
    // Appends the characters of the first n cells (n at most length()).
    void text(std::size_t n, std::string& out) const;
    std::size_t length() const { return length_; }  // cells shown
    std::size_t column() const { return column_; }  // where the next character goes

    // Characters per line. A longer line is written out in pieces, as a
    // terminal wraps it; wide enough for a status line around the longest
    // stored name, small enough to live in the program's static data.
    static constexpr std::size_t WIDTH = 512;

private:
    struct Cell {
        char bytes[4];  // one character in its UTF-8 form
        unsigned char size;
    };
    void place(char byte, std::string& out);
    Cell cells_[WIDTH];
    std::size_t length_ = 0;  // cells shown
    std::size_t column_ = 0;  // where the next character goes
};

// The passing figure on the terminal console (dos/PassingLine.cpp; the
// self-extractor shows none): whether one is set or shown, so that
// console_put writes through put_on_terminal (the bytes to fd, line
// keeping what they leave shown, the figure around them); setting it;
// taking it off the screen is take_off_passing (dos/HostNames.h).
bool passing_in_use();
void put_on_terminal(ConsoleLine& line, int fd, const char* bytes, std::size_t n);
void set_passing(const ConsoleLine& line, int fd, const std::string& text);

}  // namespace dos::detail
