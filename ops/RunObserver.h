// What a program that drives runs itself is told as a run goes: each
// entry acted on, on the run's main thread and in archive order, and each
// entry whose data did not read back sound, on whichever thread read it.
// It changes nothing of the run; a program that wants the run to stop
// asks through its break poll (console/Worker.h). A program that chooses
// the entries of a reading run itself gives an EntryChooser instead of
// names.
#pragma once
#include <cstdint>

#include "format/archive_format.h"

class RunObserver {
public:
    // An entry handed on to be tested or extracted, or an added file's
    // entry written (with its sizes and CRC).
    virtual void entry_acted_on(const FileHeader& header) = 0;
    // An entry read with a wrong CRC or damaged data (t, x, e, p); the
    // archive stood at data_end after its data. Called on any thread of
    // the run, by several at once.
    virtual void entry_damaged(const FileHeader& header, std::uint64_t data_end) = 0;

protected:
    ~RunObserver() = default;
};

// Selects the entries of a reading run (t, x, e, p) in place of the
// names: by where each entry's data begin in the archive.
class EntryChooser {
public:
    virtual bool chooses(std::uint64_t data_offset) const = 0;

protected:
    ~EntryChooser() = default;
};
