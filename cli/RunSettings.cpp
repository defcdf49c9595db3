// Owner of the run's one RunSettings record.
#include "cli/RunSettings.h"

RunSettings& run_settings() {
    static RunSettings settings;
    return settings;
}
