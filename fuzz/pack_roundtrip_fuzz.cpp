// Fuzz target: any input packs and unpacks to itself. The first byte picks
// the method (1 to 4), the candidate limit, the lazy depth, the text
// threshold and whether the data comes preloaded in the WorkBuffer; the
// rest is the data. A stream that does not shrink must raise
// pack_overflow and stay within the input's size; any fatal error, any
// difference after unpacking or a wrong CRC is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/Errors.h"
#include "format/Crc32.h"
#include "format/WorkBuffer.h"
#include "pack/Pack.h"
#include "tests/support/MemoryStreams.h"
#include "unpack/Unpack.h"

void fatal_error(ErrorCode, const char*) { std::abort(); }

namespace {

constexpr std::uint16_t LIMITS[8] = {4097, 2049, 1025, 65, 64, 33, 3, 2};
constexpr std::size_t PRELOAD_MAX = 8192;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    PackSettings s;
    s.method = (pick & 3) + 1;
    s.search_limit = LIMITS[(pick >> 2) & 7];
    s.q_variant = (pick >> 5) & 1;
    s.small_stub = (pick >> 6) & 1;
    const bool preload = (pick >> 7) != 0 && input.size() <= PRELOAD_MAX;

    MemoryInput in(input);
    MemoryOutput out;
    PackJob job;
    job.output = &out;
    job.size = static_cast<std::uint32_t>(input.size());
    job.show_progress = false;
    if (preload) {
        std::memcpy(work_buffer() + PRELOAD_OFFSET, input.data(), input.size());
        job.preloaded = true;
        job.input_read = job.size;
    } else {
        job.input = &in;
    }
    pack_stream(job, s);

    check(job.input_read == input.size());
    check(job.bytes_written == out.bytes.size());
    check(job.bytes_written <= job.input_read);
    if (!preload) {
        std::uint32_t crc = CRC_INITIAL;
        crc32_update(crc, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        check(job.crc == crc);
    }
    if (job.pack_overflow) return 0;

    MemoryInput packed(out.bytes);
    unpack_begin(s.method, packed, static_cast<std::uint32_t>(out.bytes.size()));
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min<std::size_t>(WORK_BUFFER_SIZE, input.size() - done);
        unpack_chunk(static_cast<std::uint32_t>(n));
        check(std::memcmp(work_buffer(), input.data() + done, n) == 0);
        done += n;
    }
    return 0;
}
