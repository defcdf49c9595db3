// The programs' answer to the archive record readers: a fault ends the run
// through fatal_error with the error code of the same number (its message,
// its exit status), and a counted break stops a walk over the records.
// Relies on console/Errors.h and console/Break.h; the fault comes from
// archive bytes, but only its kind and the archive's name are passed on.
#pragma once
#include "format/archive_format.h"

// The faults every program uses; it holds nothing.
RecordFaults& fatal_record_faults();
