// Internal to dos/: the system side of the console device. Terminal.cpp
// holds the console line (emulated on a console that is no terminal) and
// what goes where; opening the console and reading its keys are declared
// here and defined once a system (TerminalHost.cpp, and its Windows twin
// in win32/).
//
// Keys come from the user; a key that is no single character is reported
// as one extended key.
#pragma once

namespace dos::detail::terminal_host {

// The console device, opened on first use: a terminal (or console window)
// when there is one, else standard error.
struct Device {
    int fd = 2;
    bool terminal = false;
};
const Device& device();
// True when standard error shows on the terminal itself.
bool stderr_on_terminal();
// The columns of the terminal console's lines; 0 when it does not say.
unsigned columns();

// What read_key reports for a key that is no single character.
constexpr int EXTENDED_KEY = 0x100;
// Of a terminal console: whether a key press waits; the next key press,
// without echo (-1 when the input fails). A break key read as a key still
// counts as the break the user asked for.
bool key_waiting();
int read_key();

}  // namespace dos::detail::terminal_host
