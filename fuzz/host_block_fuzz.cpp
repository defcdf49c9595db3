// Fuzz target: the host-attributes block parser on arbitrary block data.
// Every input must be either refused or read into fields that build the
// same block again and read back equal, never a crash or a read outside
// the data. It calls nothing that can end the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "format/HostBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;  // a block holds at most this much
    BlockData block;
    block.type = BLOCK_HOST_ATTRIBUTES;
    block.data.assign(data, data + size);
    HostAttributes first;
    if (!parse_host_block(block, first)) return 0;
    HostAttributes again;
    if (!parse_host_block(make_host_block(first), again)) std::abort();
    const bool same = again.entry_id == first.entry_id && again.path == first.path && again.kind == first.kind &&
                      again.has_mode == first.has_mode && again.mode == first.mode &&
                      again.has_time == first.has_time && again.seconds == first.seconds &&
                      again.nanoseconds == first.nanoseconds;
    if (!same) std::abort();
    return 0;
}
