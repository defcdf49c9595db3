// Running a command of the update driver for the library (see Runs.h).
#include "lib/Runs.h"

#include <algorithm>

#include "console/Break.h"
#include "dos/Dos.h"
#include "ops/Driver.h"

namespace vak::detail {

RunSettings settings_for(char command) {
    RunSettings s;
    s.command = command;
    s.switch_char = '-';
    s.path_separator = '/';
    s.foreign_separator = '\\';
    return s;
}

std::string dos_path_of(const std::string& path, int code) {
    if (path.find('\0') != std::string::npos)
        throw Error(Status::usage, "A path holding a zero byte: " + std::string(path.c_str()) + "...", path, code);
    std::string dos_form = dos::argument_to_cp437(path.c_str());
    if (std::count(dos_form.begin(), dos_form.end(), '?') != std::count(path.begin(), path.end(), '?'))
        throw Error(Status::unsupported, "The path has characters without a DOS form: " + dos::utf8_or_replacement(path.data(), path.size()),
                    path, code);
    return dos_form;
}

RunOutcome run_command(CallScope& scope, const RunSettings& settings, const std::string& archive_path,
                       const std::vector<std::string>& names) {
    // argv as the program would hold it: program, command word, the
    // archive argument (emptied once taken), then the names.
    std::vector<std::string> dos_forms{"vak", std::string(1, settings.command), ""};
    std::vector<std::string> host_forms{"vak", std::string(1, settings.command), ""};
    for (const std::string& name : names) {
        if (name.find('\0') != std::string::npos)
            throw Error(Status::usage, "A name holding a zero byte: " + std::string(name.c_str()) + "...", name,
                        ERR_CANT_OPEN_SOURCE);
        dos_forms.push_back(dos::argument_to_cp437(name.c_str()));
        host_forms.push_back(name);
    }
    std::vector<char*> argv;
    for (std::string& text : dos_forms) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::string archive_name = dos_path_of(archive_path, ERR_CANT_OPEN_ARCHIVE);
    RunState state;
    ArchiveJob job;
    job.argc = int(dos_forms.size());
    job.argv = argv.data();
    job.archive_name = &archive_name;
    job.settings = &settings;
    job.read_switches = [&settings](int, char**) -> const RunSettings& { return settings; };
    job.state = &state;
    job.host_arguments = &host_forms;
    RunOutcome outcome;
    job.entries_acted_on = &outcome.entries;
    scope.take_errors();
    try {
        outcome.entries = process_archive(job);
    } catch (const WorkerFault& fault) {
        outcome.messages = scope.take_lines();
        if (fault.code != ERR_ERRORS_FOUND) throw error_of(fault, outcome.messages);
        outcome.errors = scope.take_errors();
        return outcome;
    }
    outcome.messages = scope.take_lines();
    outcome.errors = scope.take_errors();
    return outcome;
}

}  // namespace vak::detail
