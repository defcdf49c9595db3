// Memory streams, file reading and in-memory packing for the engine
// benchmarks (see BenchSupport.h). Files are read through the platform
// layer.
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/Dos.h"

namespace {
// Starting the packer's input counter this high keeps its output limit
// (packed smaller than read) from ever stopping it.
constexpr std::uint32_t LIMIT_LIFTED = 1u << 30;
}  // namespace

// The end of the data shows only as a short count: with 10 bytes held and pos at 8, a request for
// 4 gives 2, the next gives 0. pos never passes data.size(), so the subtraction cannot wrap.
std::size_t MemoryInput::read(std::uint8_t* buf, std::size_t n) {
    std::size_t k = std::min(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
}

// Appends after whatever data already holds, so a caller reusing the buffer clears it first, as
// pack_all does.
std::size_t MemoryOutput::write(const std::uint8_t* buf, std::size_t n) {
    data.insert(data.end(), buf, buf + n);
    return n;
}

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out) {
    dos::File f;
    if (!f.open(path.c_str(), dos::File::Mode::read)) return false;
    // Sized before reading, so after a short read the result is false but out has already been
    // changed.
    out.resize(f.length());
    return f.read(out.data(), out.size()) == out.size();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::uint8_t> text;
    std::vector<std::string> lines;
    if (!read_whole(path, text)) return lines;
    std::string line;
    // Only '\n' ends a line; a '\r' before it stays in the text.
    for (std::uint8_t c : text) {
        if (c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // The last line may lack its newline.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool read_listed_files(const std::string& base, const std::string& list,
                       std::vector<ListedFile>& files) {
    for (const std::string& name : read_lines(list)) {
        ListedFile f{name, {}};
        if (!read_whole(base + "/" + name, f.data)) {
            std::fprintf(stderr, "bench: cannot read %s\n", name.c_str());
            return false;
        }
        if (!f.data.empty()) files.push_back(std::move(f));
    }
    return true;
}

bool parse_bench_args(int argc, char** argv, const char* program, BenchArgs& args) {
    int i = 1;
    // Options go in pairs, so i + 1 < argc guarantees a value. For "-m 3 K B L" argc is 6 and i
    // ends at 3, leaving the three names required below.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        // Text that is no number becomes 0, which the method check below refuses; rounds is raised
        // to 1 instead, so best_seconds times at least one pass.
        if (std::strcmp(argv[i], "-m") == 0) args.method = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-r") == 0) args.rounds = std::max(1, std::atoi(argv[i + 1]));
        else break;
    }
    if (argc - i != 3 || args.method < 1 || args.method > 4) {
        std::fprintf(stderr, "usage: %s [-m METHOD] [-r ROUNDS] KIND BASEDIR LISTFILE\n", program);
        return false;
    }
    args.kind = argv[i];
    args.base = argv[i + 1];
    args.list = argv[i + 2];
    return true;
}

PackStatus pack_buffer(Packer& packer, const std::vector<std::uint8_t>& data, MemoryOutput& out,
                       const PackSettings& settings, bool limit_lifted, std::uint32_t& bytes_written) {
    MemoryInput in(data);
    PackJob job;
    job.input = &in;
    job.output = &out;
    job.size = static_cast<std::uint32_t>(data.size());
    if (limit_lifted) job.input_read = LIMIT_LIFTED;
    const PackStatus status = packer.pack(job, settings);
    if (status == PackStatus::out_of_memory) {
        std::fprintf(stderr, "bench: out of memory\n");
        std::exit(2);
    }
    // Set for does_not_pay too; pack_all then ignores it and counts the input size.
    bytes_written = job.bytes_written;
    return status;
}
