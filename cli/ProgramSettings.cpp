// Owner of the program run's one RunSettings record (see ProgramSettings.h).
// Relies on ops/RunSettings.h; nothing here is read from outside.
#include "cli/ProgramSettings.h"

RunSettings& mutable_run_settings() {
    static RunSettings settings;
    return settings;
}

const RunSettings& run_settings() { return mutable_run_settings(); }
