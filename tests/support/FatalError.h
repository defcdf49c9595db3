// In test builds fatal_error throws this instead of ending the program, so
// unit tests can check which error a condition raises.
#pragma once
#include <string>

#include "console/Errors.h"

struct FatalError {
    ErrorCode code;
    std::string name;
};
