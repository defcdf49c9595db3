// The update driver: one complete run of one command over one archive.
// The command front end hands it a job: the arguments, the archive name,
// the settings of the command word and the way to read the switches,
// which the driver asks for once the archive is announced.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ops/ArchiveRun.h"
#include "ops/RunSettings.h"

struct ArchiveJob {
    int argc = 0;
    char** argv = nullptr;
    std::string* archive_name = nullptr;  // the s command replaces its extension
    const RunSettings* settings = nullptr;  // the command word's, before any switch
    // Reads the switch groups and returns the settings the run works
    // with; commands that read no names (c) never ask.
    // (A function object, so that a program driving runs itself can hand
    // over settings of its own.)
    std::function<const RunSettings&(int argc, char** argv)> read_switches;
    const char* comment_source = "";  // c: the file named after the archive
    RunState* state = nullptr;
    // The arguments as the host gave them (UTF-8), index for index with
    // argv; null when not known.
    const std::vector<std::string>* host_arguments = nullptr;
    // When set, told the number of entries acted on before the run ends
    // (also when it then ends on the errors it counted).
    std::uint32_t* entries_acted_on = nullptr;
};

// Runs the job's command over its archive. Returns the number of entries
// acted on.
std::uint32_t process_archive(const ArchiveJob& job);

// Exit routines, registered at program start.
void exit_cleanup();
