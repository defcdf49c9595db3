// Decoder benchmark: packs every file of a list with the compression engine
// (in memory, with the output limit lifted so incompressible files still
// give a stream), checks that each stream decodes back to its file, then
// times Unpacker::chunk alone, and with the CRC-32 as the test
// command runs it, over all streams; the best of several rounds is kept.
//
//   decode_bench [-m METHOD] [-r ROUNDS] KIND BASEDIR LISTFILE
//
// prints one line: KIND METHOD FILES INPUT_BYTES PACKED_BYTES DECODE_MBPS
// DECODE_CRC_MBPS (MB = 10^6 bytes of decoded output). Files are read
// through the platform layer; nothing here is untrusted beyond the files
// named by the list, which are only packed and compared.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "format/Crc32.h"
#include "pack/Pack.h"
#include "unpack/Unpack.h"

namespace {
struct Entry {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> packed;
};

// Decodes one stream; feeds the CRC register when asked. Returns false if
// compare is given and the output differs from it.
bool decode(Unpacker& unpacker, const Entry& e, int method, bool with_crc, std::uint32_t& crc, bool compare) {
    MemoryInput in(e.packed);
    unpacker.begin(method, in, static_cast<std::uint32_t>(e.packed.size()));
    std::size_t done = 0;
    while (done < e.original.size()) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(UNPACK_CHUNK_MAX, e.original.size() - done));
        if (unpacker.chunk(n) != UnpackStatus::ok) return false;
        if (with_crc) crc32_update(crc, unpacker.window(), n);
        if (compare && std::memcmp(unpacker.window(), e.original.data() + done, n) != 0) return false;
        done += n;
    }
    return true;
}

// Best time of `rounds` passes over all entries, in seconds.
double time_all(Unpacker& unpacker, const std::vector<Entry>& entries, int method, bool with_crc, int rounds) {
    std::uint32_t crc = CRC_INITIAL;
    double best = best_seconds(rounds, [&] {
        for (const Entry& e : entries) decode(unpacker, e, method, with_crc, crc, false);
    });
    if (crc == 0x12345678u) std::printf(" ");   // keeps the CRC work observable
    return best;
}
}  // namespace

int main(int argc, char** argv) {
    BenchArgs args;
    if (!parse_bench_args(argc, argv, "decode_bench", args)) return 1;
    std::vector<ListedFile> files;
    if (!read_listed_files(args.base, args.list, files)) return 1;

    PackSettings settings;
    settings.method = args.method;
    std::vector<Entry> entries;
    std::size_t in_bytes = 0, packed_bytes = 0;
    Packer packer;
    Unpacker unpacker;   // one for the whole run, as in vak t
    for (ListedFile& f : files) {
        MemoryOutput out;
        std::uint32_t written = 0;
        pack_buffer(packer, f.data, out, settings, true, written);
        Entry e{std::move(f.data), std::move(out.data)};
        std::uint32_t crc = CRC_INITIAL;
        if (!decode(unpacker, e, args.method, false, crc, true)) {
            std::fprintf(stderr, "decode_bench: %s does not decode back\n", f.name.c_str());
            return 1;
        }
        in_bytes += e.original.size();
        packed_bytes += e.packed.size();
        entries.push_back(std::move(e));
    }
    double plain = time_all(unpacker, entries, args.method, false, args.rounds);
    double crc = time_all(unpacker, entries, args.method, true, args.rounds);
    std::printf("%s %d %zu %zu %zu %.1f %.1f\n", args.kind.c_str(), args.method, entries.size(),
                in_bytes, packed_bytes, in_bytes / plain / 1e6, in_bytes / crc / 1e6);
    return 0;
}
