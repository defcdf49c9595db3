// Running one command of the update driver for the library: the arguments
// made as the command line would give them (code page 437 forms beside
// the host's UTF-8 ones), the settings handed over as they are (no switch
// is parsed), and the run's end turned into a result or an Error. Relies
// on ops/Driver.h and the call scope; the names come from the library's
// caller and are only passed on as arguments.
#pragma once
#include <string>
#include <vector>

#include "lib/CallScope.h"
#include "ops/RunSettings.h"

namespace vak::detail {

struct RunOutcome {
    std::uint32_t entries = 0;
    std::uint32_t errors = 0;        // the errors the run counted
    std::vector<std::string> messages;
};

// Runs settings.command over the archive at archive_path (UTF-8) with the
// given names (UTF-8). A fatal error of the run becomes an Error, except
// the count of errors at its end, which comes back in the outcome.
RunOutcome run_command(CallScope& scope, const RunSettings& settings, const std::string& archive_path,
                       const std::vector<std::string>& names);

// The code page 437 form of a path the caller names (an archive, a
// destination), which every command works with. A path holding a zero
// byte, or a character without a form there (which would become '?', a
// wildcard naming some other file), is refused with an Error whose exit
// code is code, rather than being cut short or spelled as another file.
std::string dos_path_of(const std::string& path, int code);

// Settings as the command word alone gives them (the separators of a
// system whose switch character is '-').
RunSettings settings_for(char command);

}  // namespace vak::detail
