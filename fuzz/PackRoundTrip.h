// The round trip both packing fuzz targets check: the input packed with the
// given settings (from memory when preload is set, else through the input
// stream) must report its sizes and CRC truly, stay within the input's
// size, name a method of 1 to 4 (the one asked for unless the packer was
// left to choose), and, when it paid, unpack to the input. Any finding
// aborts. One Packer and one Unpacker serve every input, as in an archive
// run, so state left from one stream would show in the next.
#pragma once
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

inline void fuzz_check(bool ok) {
    if (!ok) std::abort();
}

inline void check_pack_round_trip(const std::string& input, const PackSettings& s, bool preload) {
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
    fuzz_check(status != PackStatus::out_of_memory);

    fuzz_check(job.input_read == input.size());
    fuzz_check(job.bytes_written == out.bytes.size());
    fuzz_check(job.bytes_written <= job.input_read);
    fuzz_check(job.method_used >= 1 && job.method_used <= 4);
    fuzz_check(s.choose_method || job.method_used == s.method);
    if (!preload) {
        std::uint32_t crc = CRC_INITIAL;
        crc32_update(crc, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        fuzz_check(job.crc == crc);
    }
    if (status == PackStatus::does_not_pay) return;

    MemoryInput packed(out.bytes);
    static Unpacker unpacker;
    unpacker.begin(job.method_used, packed, static_cast<std::uint32_t>(out.bytes.size()));
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min<std::size_t>(UNPACK_CHUNK_MAX, input.size() - done);
        fuzz_check(unpacker.chunk(static_cast<std::uint32_t>(n)) == UnpackStatus::ok);
        fuzz_check(std::memcmp(unpacker.window(), input.data() + done, n) == 0);
        done += n;
    }
}
