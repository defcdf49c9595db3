// The packer's settings drawn from a run's settings.
#include "ops/RunSettings.h"

PackSettings pack_settings_of(const RunSettings& s) {
    PackSettings settings;
    settings.method = s.pack_method;
    settings.search_limit = s.search_limit;
    settings.lazy_depth = s.q_variant ? 1 : 2;
    settings.raise_text_threshold = s.small_stub;
    settings.optimal = s.optimal_parse;
    // False whenever an m switch was given, even with the optimal parse; when true, method above
    // still carries pack_method, 4 by default.
    settings.choose_method = s.optimal_parse && !s.method_chosen;
    return settings;
}
