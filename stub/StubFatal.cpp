// The stub's form of a fatal message: a line feed, the message, the name
// in single quotes when there is one, "!" and a line feed, on standard
// error; no bell and no pause. Ends the program with the code as exit
// status, through the exit routines. The name is shown as given.
#include <cstdlib>
#include <cstring>

#include "console/Errors.h"
#include "dos/Dos.h"

namespace {

void write_stderr_text(const char* text) { dos::write_stderr(text, std::strlen(text)); }

}  // namespace

void fatal_error(ErrorCode code, const char* name) {
    dos::flush_stdout();
    write_stderr_text("\n");
    if (code >= 0 && code < ERROR_CODE_COUNT) write_stderr_text(ERROR_MESSAGES[code]);
    if (name && *name) {
        write_stderr_text(" '");
        write_stderr_text(name);
        write_stderr_text("'");
    }
    write_stderr_text("!\n");
    std::exit(code);
}
