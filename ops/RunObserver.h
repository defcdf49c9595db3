// What a program that drives runs itself is told as a run goes: each
// entry acted on, on the run's main thread and in archive order. It
// changes nothing of the run; a program that wants the run to stop asks
// through its break poll (console/Worker.h).
#pragma once
#include "format/archive_format.h"

class RunObserver {
public:
    // An entry handed on to be tested or extracted, or an added file's
    // entry written (with its sizes and CRC).
    virtual void entry_acted_on(const FileHeader& header) = 0;

protected:
    ~RunObserver() = default;
};
