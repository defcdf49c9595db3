// Owner of the run's one RunSettings record, and the packer's settings
// drawn from it.
#include "cli/RunSettings.h"

RunSettings& run_settings() {
    static RunSettings settings;
    return settings;
}

PackSettings pack_settings_of(const RunSettings& s) {
    PackSettings settings;
    settings.method = s.pack_method;
    settings.search_limit = s.search_limit;
    settings.q_variant = s.q_variant;
    settings.small_stub = s.small_stub;
    return settings;
}
