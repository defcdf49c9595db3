// Owner of the one 32768-byte WorkBuffer (see WorkBuffer.h).
#include "format/WorkBuffer.h"

namespace {
alignas(64) std::uint8_t buffer[WORK_BUFFER_SIZE + 64];  // slack for word-wide reads
}

std::uint8_t* work_buffer() { return buffer; }
