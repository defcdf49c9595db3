// fatal_error for unit tests: throws FatalError with the code and name.
#include "tests/support/FatalError.h"

void fatal_error(ErrorCode code, const char* name) {
    throw FatalError{code, name ? name : ""};
}
