// The archiver's form of a fatal message, built as text so that the one
// routine that prints it (fatal_error) and the tests share it.
#pragma once
#include <string>

#include "console/Errors.h"

// LF, the code's message, " (name)" for a non-empty name, "!", three BELs
// when ring (the message goes to a terminal; a log gets no bells) and LF.
// A code outside the table gives an empty message.
std::string archiver_fatal_text(ErrorCode code, const char* name, bool ring);
