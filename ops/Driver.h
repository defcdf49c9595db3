// The update driver: one complete run of one command over one archive.
#pragma once
#include <cstdint>
#include <string>

// Runs the command over the archive named by archive_name (the s command
// replaces its extension). Returns the number of entries acted on.
std::uint32_t process_archive(int argc, char** argv, std::string& archive_name);

// Exit routines, registered at program start.
void exit_cleanup();
void release_name_tables();
