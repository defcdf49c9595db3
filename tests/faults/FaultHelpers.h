// Shared pieces of the fault tests: sample trees of files, snapshots of a
// directory, and the exit statuses a run may end with.
#pragma once
#include <map>
#include <random>
#include <string>

#include "tests/support/RunProgram.h"

// Text-like data that packs, with some noise so the packer has work to do.
inline std::string sample_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"archive ", "header ", "entry ", "packed ", "stored ", "block\n",
                                  "window ", "match ", "literal ", "checksum "};
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 10];
        if (rng() % 7 == 0) out += static_cast<char>(rng());
    }
    out.resize(size);
    return out;
}

// Writes a file dated 1 March 2020, 12:00, so runs in different
// directories make identical archives.
void write_dated_file(const std::string& path, const std::string& bytes);

// Every regular file below dir (relative name -> contents).
std::map<std::string, std::string> snapshot(const std::string& dir);

// A status that a finished run may report: success, usage, a fatal error's
// code, or the two summary statuses. Anything else means a crash.
inline bool is_orderly_status(int status) {
    return (status >= 0 && status <= 34) || status == 128 || status == 129;
}

// A run in cwd whose Nth break poll counts a break, as if Ctrl-C had been
// pressed just before it.
inline RunOptions break_at_poll(const std::string& cwd, unsigned poll) {
    RunOptions options = in_dir(cwd);
    options.env.push_back("VAK_TEST_BREAK_AT_POLL=" + std::to_string(poll));
    return options;
}

inline RunOptions size_limited(const std::string& cwd, long long limit) {
    RunOptions options = in_dir(cwd);
    options.file_size_limit = limit;
    return options;
}

