// Turns the record readers' faults into the programs' fatal errors and
// their stop polls into the break count. Relies on console/Errors.h and
// console/Break.h; nothing read here is untrusted beyond the fault kind.
#include "console/RecordFaults.h"

#include "console/Break.h"
#include "console/Errors.h"

namespace {

static_assert(int(RecordFault::cant_read) == ERR_CANT_READ_ARCHIVE);
static_assert(int(RecordFault::header_sum) == ERR_HEADER_SUM);
static_assert(int(RecordFault::header_corrupted) == ERR_HEADER_CORRUPTED);
static_assert(int(RecordFault::not_an_archive) == ERR_UNKNOWN_ARCHIVE_TYPE);
static_assert(int(RecordFault::not_msdos) == ERR_ONLY_MSDOS);
static_assert(int(RecordFault::secured) == ERR_SECURED);
static_assert(int(RecordFault::encrypted) == ERR_ENCRYPTED);

class FatalRecordFaults final : public RecordFaults {
public:
    [[noreturn]] void fault(RecordFault f, const char* name) override {
        fatal_error(static_cast<ErrorCode>(f), name);
    }
    bool stop_requested() override { return break_pending(); }
};

}  // namespace

RecordFaults& fatal_record_faults() {
    static FatalRecordFaults faults;
    return faults;
}
