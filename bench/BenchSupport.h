// Helpers shared by the engine benchmarks: memory streams for the engines,
// whole-file and file-list reading through the platform layer, packing one
// buffer in memory, and the best time of several rounds. The files named by
// a list are read and packed only; nothing here parses untrusted data.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "format/ByteIO.h"
#include "pack/Pack.h"

// A read-only view of a buffer, read from the start again after rewind().
struct MemoryInput : ByteInput {
    const std::vector<std::uint8_t>& data;
    std::size_t pos = 0;
    explicit MemoryInput(const std::vector<std::uint8_t>& d) : data(d) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;
};

// A growing buffer; clear() keeps its capacity, so rounds reuse it.
struct MemoryOutput : ByteOutput {
    std::vector<std::uint8_t> data;
    std::size_t write(const std::uint8_t* buf, std::size_t n) override;
};

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out);

// The non-empty lines of a text file (an empty list when it cannot be read).
std::vector<std::string> read_lines(const std::string& path);

struct ListedFile {
    std::string name;
    std::vector<std::uint8_t> data;
};

// Reads every file named in the list under base; empty files are left out.
// Returns false (after a message naming the file) when one cannot be read.
bool read_listed_files(const std::string& base, const std::string& list,
                       std::vector<ListedFile>& files);

// The command line every engine benchmark takes:
//   PROGRAM [-m METHOD] [-r ROUNDS] KIND BASEDIR LISTFILE
struct BenchArgs {
    int method = 4;
    int rounds = 3;
    std::string kind, base, list;
};

// Parses the command line; prints the usage and returns false when it is
// not of that form.
bool parse_bench_args(int argc, char** argv, const char* program, BenchArgs& args);

// Packs data into out with the settings given. With limit_lifted the output
// limit (packed smaller than read) never stops the engine, so incompressible
// data still gives a whole stream. Returns packed or does_not_pay, with the
// stream's size in bytes_written; running out of memory ends the program.
PackStatus pack_buffer(Packer& packer, const std::vector<std::uint8_t>& data, MemoryOutput& out,
                       const PackSettings& settings, bool limit_lifted, std::uint32_t& bytes_written);

// Best wall time in seconds of `rounds` calls of pass().
template <class Pass>
double best_seconds(int rounds, Pass pass) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        pass();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}
