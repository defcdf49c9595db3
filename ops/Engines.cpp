// The run's engines and the console's packing events (see Engines.h).
// Relies on console/ for progress, the break flag and fatal errors, and on
// dos/ for standard error.
#include "ops/Engines.h"

#include <new>

#include "console/Break.h"
#include "console/Console.h"
#include "console/Errors.h"
#include "dos/Dos.h"

Unpacker& RunEngines::unpacker() {
    if (!unpacker_) {
        unpacker_.reset(new (std::nothrow) Unpacker);
        if (!unpacker_) fatal_error(ERR_OUT_OF_MEMORY);
    }
    return *unpacker_;
}

Packer& RunEngines::packer() {
    if (!packer_) {
        packer_.reset(new (std::nothrow) Packer);
        if (!packer_) fatal_error(ERR_OUT_OF_MEMORY);
    }
    return *packer_;
}

void ConsolePackEvents::progress(std::uint32_t left, std::uint32_t size) { show_progress(left, size); }

bool ConsolePackEvents::stop_requested() { return break_pending(); }

void ConsolePackEvents::code_flattened() { dos::write_stderr("17", 2); }

bool pack_for_run(RunEngines& engines, PackJob& job, const PackSettings& settings) {
    ConsolePackEvents events;
    job.events = &events;
    const PackStatus status = engines.packer().pack(job, settings);
    job.events = nullptr;
    if (status == PackStatus::out_of_memory) fatal_error(ERR_OUT_OF_MEMORY);
    return status == PackStatus::packed;
}
