// Fuzz target: any input packed with the optimal parse unpacks to itself.
// The first byte picks the method (1 to 4, or left open for the packer to
// choose) and whether the data is given in memory; the rest is the data.
// A stream that does not shrink must say so and stay within the input's
// size; running out of memory, a method outside 1..4, any difference after
// unpacking or a wrong CRC is a finding. One Packer and one Unpacker serve
// every input, so state left from one stream would show in the next.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/Crc32.h"
#include "pack/Pack.h"
#include "tests/support/MemoryStreams.h"
#include "unpack/Unpack.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    PackSettings s;
    s.optimal = true;
    s.method = (pick & 3) + 1;
    s.choose_method = (pick >> 2) & 1;
    const bool preload = (pick >> 7) != 0 && input.size() <= PRELOAD_MAX;

    MemoryInput in(input);
    MemoryOutput out;
    PackJob job;
    job.output = &out;
    job.size = static_cast<std::uint32_t>(input.size());
    if (preload) {
        job.preloaded = reinterpret_cast<const std::uint8_t*>(input.data());
        job.input_read = job.size;
    } else {
        job.input = &in;
    }
    static Packer packer;
    const PackStatus status = packer.pack(job, s);
    check(status != PackStatus::out_of_memory);

    check(job.input_read == input.size());
    check(job.bytes_written == out.bytes.size());
    check(job.bytes_written <= job.input_read);
    check(job.method_used >= 1 && job.method_used <= 4);
    check(s.choose_method || job.method_used == s.method);
    if (!preload) {
        std::uint32_t crc = CRC_INITIAL;
        crc32_update(crc, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        check(job.crc == crc);
    }
    if (status == PackStatus::does_not_pay) return 0;

    MemoryInput packed(out.bytes);
    static Unpacker unpacker;
    unpacker.begin(job.method_used, packed, static_cast<std::uint32_t>(out.bytes.size()));
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min<std::size_t>(UNPACK_CHUNK_MAX, input.size() - done);
        check(unpacker.chunk(static_cast<std::uint32_t>(n)) == UnpackStatus::ok);
        check(std::memcmp(unpacker.window(), input.data() + done, n) == 0);
        done += n;
    }
    return 0;
}
