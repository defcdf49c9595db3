// fatal_error for unit tests: throws FatalError with the code and name.
#include "console/Worker.h"
#include "tests/support/FatalError.h"

void fatal_error(ErrorCode code, const char* name) {
    fatal_error_on_worker(code, name);
    throw FatalError{code, name ? name : ""};
}
