// The library's side of the library benchmark (run-bench.sh, section
// library): reads every entry of an archive through vak::Archive::read, as
// a program walking an archive does, or makes an archive of the files of a
// list through vak::Writer, as `vak a @LIST` makes it from the same folder.
// It prints the best wall time of its rounds in seconds, which the script
// sets beside the program's own time, measured by turns in the same run.
//
//   lib_bench read [-r ROUNDS] [-j THREADS] ARCHIVE
//   lib_bench create [-r ROUNDS] [-j THREADS] ARCHIVE BASEDIR LISTFILE
//
// The archive and the list are the benchmark corpus's; a damaged archive
// or a missing file ends the run with a message (vak::Error).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/vak/vak.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lib_bench read [-r ROUNDS] [-j THREADS] ARCHIVE\n"
                 "       lib_bench create [-r ROUNDS] [-j THREADS] ARCHIVE BASEDIR LISTFILE\n");
    return 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    int rounds = 1;
    unsigned threads = 1;
    int i = 2;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-r") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-j") == 0) threads = unsigned(std::atoi(argv[i + 1]));
        else return usage();
    }
    std::vector<std::string> args(argv + i, argv + argc);
    try {
        double best = 0;
        std::uint64_t bytes = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            bytes = 0;
            if (mode == "read" && args.size() == 1) {
                vak::Archive a = vak::Archive::open(args[0]);
                for (const vak::Entry& e : a.entries())
                    if (e.kind == vak::Kind::file) bytes += a.read(e).size();
            } else if (mode == "create" && args.size() == 3) {
                std::remove(args[0].c_str());
                vak::CreateOptions options;
                options.threads = threads;
                vak::Writer w = vak::Writer::create(args[0], options);
                std::ifstream list(args[2]);
                for (std::string name; std::getline(list, name);)
                    if (!name.empty()) w.add(args[1] + "/" + name, name);
                w.close();
            } else {
                return usage();
            }
            const double t = seconds_since(start);
            if (round == 0 || t < best) best = t;
        }
        std::printf("%.4f %llu\n", best, static_cast<unsigned long long>(bytes));
        return 0;
    } catch (const vak::Error& e) {
        std::fprintf(stderr, "lib_bench: %s\n", e.what());
        return 1;
    }
}
