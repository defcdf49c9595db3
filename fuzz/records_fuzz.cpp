// Fuzz target: the archive record reader on arbitrary bytes. Walks the
// records the way the readers do (header, file headers, blocks decoded or
// passed over) and must end every input with an ordinary result or one of
// the archive errors, never a crash, a hang or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/Errors.h"
#include "console/RecordFaults.h"
#include "format/archive_format.h"
#include "tests/support/MemoryStreams.h"

namespace {
struct Rejected {};
}  // namespace

void fatal_error(ErrorCode, const char*) { throw Rejected{}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryInput in(std::string(reinterpret_cast<const char*>(data), size));
    RecordOptions opt{.faults = &fatal_record_faults()};
    FileHeader h;
    try {
        if (size > 0 && data[0] == 'S') {
            if (!locate_archive_in_sfx(in)) return 0;
        }
        read_archive_header(in, "FUZZ.VAK", false, fatal_record_faults());
        for (int type; (type = read_record_header(in, h, opt)) != BLOCK_END;) {
            if (type >= FILE_HEADER_MIN) {
                in.skip(h.packed_size);
            } else if (type == BLOCK_DIRECTORY) {
                parse_directory_block(read_block_data(static_cast<std::uint8_t>(type), in, opt), fatal_record_faults());
            } else if (type == BLOCK_VOLUME_LABEL) {
                parse_volume_label_block(read_block_data(static_cast<std::uint8_t>(type), in, opt), fatal_record_faults());
            } else {
                MemoryOutput sink;
                copy_block(static_cast<std::uint8_t>(type), in, sink, opt);
            }
        }
    } catch (const Rejected&) {
    }
    return 0;
}
