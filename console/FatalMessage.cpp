// Placeholder until the archiver's fatal message lands.
#include <cstdlib>

#include "console/Errors.h"

void fatal_error(ErrorCode code, const char*) { std::exit(code); }
