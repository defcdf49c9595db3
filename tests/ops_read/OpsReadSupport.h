// Helpers for the reading-command tests: capturing what goes to standard
// output, the shared archive builder, and a reset of the run's global
// state between tests.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/ProgramSettings.h"
#include "ops/RunSettings.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "format/Crc32.h"
#include "format/archive_format.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/RunProgram.h"

// Sends a file descriptor (standard output by default) to a file while
// alive; text() ends the capture and returns what was written.
class OutputCapture {
public:
    explicit OutputCapture(int fd = 1) : fd_(fd) {
        dos::flush_stdout();
        std::fflush(nullptr);
        path_ = dir_ / "captured";
        saved_ = dup(fd_);
        const int file = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(file, fd_);
        close(file);
    }
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string text() {
        restore();
        return read_file(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dos::flush_stdout();
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    ScratchDir dir_;
    std::string path_;
    int fd_;
    int saved_ = -1;
};

// Fresh run settings, country and error count for every test.
inline void reset_run_state(char command) {
    mutable_run_settings() = RunSettings{};
    mutable_run_settings().command = command;
    set_country_settings(CountrySettings{});
    error_count = 0;
}

// A minimal record walk standing in for the driver: every entry goes
// through the pipeline with no workers, directories are restored for x,
// comments shown, other blocks passed over.
void walk_archive(const std::string& path);
