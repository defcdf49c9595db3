// Builds the archiver's fatal message from the message table. The name is
// whatever the caller reports (a path, a switch as typed, a count) and is
// copied verbatim.
#include "console/FatalText.h"

std::string archiver_fatal_text(ErrorCode code, const char* name, bool ring) {
    std::string text = "\n";
    if (code >= 0 && code < ERROR_CODE_COUNT) text += ERROR_MESSAGES[code];
    if (name && *name) {
        text += " (";
        text += name;
        text += ')';
    }
    text += ring ? "!\a\a\a\n" : "!\n";
    return text;
}
