// Runs the real programs for end-to-end tests: in a scratch directory,
// with chosen input and environment, optionally on a pseudo-terminal that
// becomes the program's console (so console text and key presses can be
// told apart from standard output and standard error).
#pragma once
#include <string>
#include <vector>

struct RunOptions {
    std::string cwd;                    // empty: the test's current directory
    std::vector<std::string> env;       // extra NAME=VALUE entries
    std::string stdin_data;             // fed to standard input, then closed
    bool use_pty = false;               // give the program a controlling terminal
    std::string keys;                   // typed on the terminal (use_pty)
    bool stdin_is_pty = false;          // standard input is the terminal too (use_pty)
    bool stderr_is_pty = false;         // standard error is the terminal too (use_pty)
    bool one_pipe = false;              // standard error is the pipe of standard output, so that
                                        // out holds both in the order written (err stays empty)
    unsigned key_delay_ms = 300;        // wait before typing each key
    int timeout_seconds = 120;
    long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes for the program
};

struct RunResult {
    int status = -1;        // exit status, or 128 + signal
    std::string out;        // standard output
    std::string err;        // standard error
    std::string console;    // what the terminal showed (use_pty)
};

// Options for a run in the given directory.
inline RunOptions in_dir(const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return options;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {});
RunResult run_vak(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The run files left in a directory: names of the form the programs give
// their temporary files ("$AK..."), and the lock and copy names of older
// versions ("*.LCK", "*.$$$").
std::vector<std::string> run_files_in(const std::string& dir);
// The permission bits of a file (0 when it does not exist).
unsigned file_mode(const std::string& path);
