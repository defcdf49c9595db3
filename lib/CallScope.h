// The treatment of the calling thread for the length of one library call:
// its fatal errors throw (WorkerFault) instead of ending the process, its
// break polls read the call's cancel flag instead of the signal counter,
// the errors it and its workers count are the call's own, its runs have
// their own run files (removed when the call ends, whatever way), and its
// console, standard error and standard output lines are kept instead of
// written. Relies on console/Worker.h, ops/TempFiles.h and dos/Threads.h. Nothing here reads
// untrusted input; the kept lines are only split and handed back.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "console/Errors.h"
#include "console/Worker.h"
#include "dos/Threads.h"
#include "include/vak/vak.hpp"
#include "ops/TempFiles.h"

namespace vak::detail {

// The tables every call relies on (country settings, the CRC table, the
// file-creation mask), set up once for the process (a function-local
// static: thread-safe, and only ever written by its initialiser).
void ensure_ready();

class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    std::atomic<bool>& cancel() { return cancel_; }
    // The errors counted since the last call, which starts the count afresh.
    std::uint32_t take_errors() { return errors_.exchange(0); }
    // The lines written so far, without progress figures (text overwritten
    // by a carriage return) and without empty lines; the capture is emptied.
    std::vector<std::string> take_lines();

private:
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint32_t> errors_{0};
    WorkerScope worker_;
    RunFilesScope run_files_;
    dos::OutputCapture capture_;
};

// The status a fatal error code stands for.
Status status_of(ErrorCode code);
// The Error for a fatal error met by a call; messages: what the call wrote.
Error error_of(const WorkerFault& fault, const std::vector<std::string>& messages);

}  // namespace vak::detail
