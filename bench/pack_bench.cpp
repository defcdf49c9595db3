// Packing benchmark: times the Packer alone, at the archiver's default
// settings unless -m picks another method, over every file of a list held
// in memory, with the ordinary output limit, so a file that would not get
// smaller stops early just as it does in vak a (and counts at its stored
// size). The best of several rounds is kept.
//
//   pack_bench [-m METHOD] [-r ROUNDS] KIND BASEDIR LISTFILE
//
// prints one line: KIND METHOD FILES INPUT_BYTES PACKED_BYTES STORED_FILES
// PACK_MBPS (MB = 10^6 bytes of input). Files are read through the platform
// layer; nothing here is untrusted beyond the files named by the list,
// which are only packed.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "format/Crc32.h"
#include "pack/Pack.h"

namespace {
struct PackTotals {
    std::size_t packed_bytes = 0;
    std::size_t stored_files = 0;
};

// One pass over all files; the output buffer is reused so that only the
// engine's own work is timed.
PackTotals pack_all(Packer& packer, const std::vector<ListedFile>& files, const PackSettings& settings,
                    MemoryOutput& out) {
    PackTotals t;
    for (const ListedFile& f : files) {
        out.data.clear();
        std::uint32_t written = 0;
        if (pack_buffer(packer, f.data, out, settings, false, written) != PackStatus::packed) {
            t.packed_bytes += f.data.size();
            ++t.stored_files;
        } else {
            t.packed_bytes += written;
        }
    }
    return t;
}
}  // namespace

int main(int argc, char** argv) {
    BenchArgs args;
    if (!parse_bench_args(argc, argv, "pack_bench", args)) return 1;
    std::vector<ListedFile> files;
    if (!read_listed_files(args.base, args.list, files)) return 1;

    std::size_t in_bytes = 0;
    for (const ListedFile& f : files) in_bytes += f.data.size();
    PackSettings settings;
    settings.method = args.method;
    MemoryOutput out;
    PackTotals totals;
    Packer packer;   // one for the whole run, as in vak a
    double best = best_seconds(args.rounds, [&] { totals = pack_all(packer, files, settings, out); });
    std::printf("%s %d %zu %zu %zu %zu %.1f\n", args.kind.c_str(), args.method, files.size(), in_bytes,
                totals.packed_bytes, totals.stored_files, in_bytes / best / 1e6);
    return 0;
}
