// Decoder benchmark: packs every file of a list with the compression engine
// (in memory, with the output limit lifted so incompressible files still
// give a stream), checks that each stream decodes back to its file, then
// times unpack_chunk alone, and unpack_chunk with the CRC-32 as the test
// command runs it, over all streams; the best of several rounds is kept.
//
//   decode_bench [-m METHOD] [-r ROUNDS] KIND BASEDIR LISTFILE
//
// prints one line: KIND METHOD FILES INPUT_BYTES PACKED_BYTES DECODE_MBPS
// DECODE_CRC_MBPS (MB = 10^6 bytes of decoded output). Files are read
// through the platform layer; nothing here is untrusted beyond the files
// named by the list, which are only packed and compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/Errors.h"
#include "dos/Dos.h"
#include "format/Crc32.h"
#include "format/WorkBuffer.h"
#include "pack/Pack.h"
#include "unpack/Unpack.h"

namespace {
// Starting pack_stream's input counter this high keeps its output limit
// (packed smaller than read) from ever stopping it.
constexpr std::uint32_t LIMIT_LIFTED = 1u << 30;

struct Bytes : ByteInput, ByteOutput {
    std::vector<std::uint8_t> data;
    std::size_t pos = 0;
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        std::size_t k = std::min(n, data.size() - pos);
        std::memcpy(buf, data.data() + pos, k);
        pos += k;
        return k;
    }
    std::size_t write(const std::uint8_t* buf, std::size_t n) override {
        data.insert(data.end(), buf, buf + n);
        return n;
    }
};

struct View : ByteInput {
    const std::vector<std::uint8_t>& data;
    std::size_t pos = 0;
    explicit View(const std::vector<std::uint8_t>& d) : data(d) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        std::size_t k = std::min(n, data.size() - pos);
        std::memcpy(buf, data.data() + pos, k);
        pos += k;
        return k;
    }
};

struct Entry {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> packed;
};

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out) {
    dos::File f;
    if (!f.open(path.c_str(), dos::File::Mode::read)) return false;
    out.resize(f.length());
    return f.read(out.data(), out.size()) == out.size();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::uint8_t> text;
    std::vector<std::string> lines;
    if (!read_whole(path, text)) return lines;
    std::string line;
    for (std::uint8_t c : text) {
        if (c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& data, int method) {
    Bytes in, out;
    in.data = data;
    PackJob job;
    job.input = &in;
    job.output = &out;
    job.size = static_cast<std::uint32_t>(data.size());
    job.show_progress = false;
    job.input_read = LIMIT_LIFTED;
    PackSettings settings;
    settings.method = method;
    pack_stream(job, settings);
    return std::move(out.data);
}

// Decodes one stream; feeds the CRC register when asked. Returns false if
// compare is given and the output differs from it.
bool decode(const Entry& e, int method, bool with_crc, std::uint32_t& crc, bool compare) {
    View in(e.packed);
    unpack_begin(method, in, static_cast<std::uint32_t>(e.packed.size()));
    std::size_t done = 0;
    while (done < e.original.size()) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(WORK_BUFFER_SIZE, e.original.size() - done));
        unpack_chunk(n);
        if (with_crc) crc32_update(crc, work_buffer(), n);
        if (compare && std::memcmp(work_buffer(), e.original.data() + done, n) != 0) return false;
        done += n;
    }
    return true;
}

// Best time of `rounds` passes over all entries, in seconds.
double time_all(const std::vector<Entry>& entries, int method, bool with_crc, int rounds) {
    double best = 1e30;
    std::uint32_t crc = CRC_INITIAL;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (const Entry& e : entries) decode(e, method, with_crc, crc, false);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    if (crc == 0x12345678u) std::printf(" ");   // keeps the CRC work observable
    return best;
}
}  // namespace

void fatal_error(ErrorCode code, const char* name) {
    std::fprintf(stderr, "decode_bench: error %d %s\n", static_cast<int>(code), name ? name : "");
    std::exit(2);
}

int main(int argc, char** argv) {
    int method = 4, rounds = 3, i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-m") == 0) method = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-r") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (argc - i != 3 || method < 1 || method > 4) {
        std::fprintf(stderr, "usage: decode_bench [-m METHOD] [-r ROUNDS] KIND BASEDIR LISTFILE\n");
        return 1;
    }
    std::string kind = argv[i], base = argv[i + 1];
    build_crc_table();

    std::vector<Entry> entries;
    std::size_t in_bytes = 0, packed_bytes = 0;
    for (const std::string& name : read_lines(argv[i + 2])) {
        Entry e;
        if (!read_whole(base + "/" + name, e.original)) {
            std::fprintf(stderr, "decode_bench: cannot read %s\n", name.c_str());
            return 1;
        }
        if (e.original.empty()) continue;
        e.packed = pack(e.original, method);
        std::uint32_t crc = CRC_INITIAL;
        if (!decode(e, method, false, crc, true)) {
            std::fprintf(stderr, "decode_bench: %s does not decode back\n", name.c_str());
            return 1;
        }
        in_bytes += e.original.size();
        packed_bytes += e.packed.size();
        entries.push_back(std::move(e));
    }
    double plain = time_all(entries, method, false, rounds);
    double crc = time_all(entries, method, true, rounds);
    std::printf("%s %d %zu %zu %zu %.1f %.1f\n", kind.c_str(), method, entries.size(), in_bytes,
                packed_bytes, in_bytes / plain / 1e6, in_bytes / crc / 1e6);
    return 0;
}
