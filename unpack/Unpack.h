// The decompression engine's entry: decodes one compressed stream (methods
// 1 to 4) chunk by chunk into the WorkBuffer, which is also its window.
// The stream bytes are untrusted; damaged code tables end with error 30
// through require_input, a truncated stream simply decodes to wrong bytes
// that the caller's CRC check reports.
#pragma once
#include <cstdint>

#include "format/ByteIO.h"

// Starts a stream of packed_size bytes read from input (positioned at its
// first byte). The input is read at most packed_size bytes far.
void unpack_begin(int method, ByteInput& input, std::uint32_t packed_size);

// Decodes the next n bytes (1..32768) into work_buffer()[0..n-1]. Every
// chunk but the last of a stream must be exactly 32768 bytes, and the
// WorkBuffer must not be touched between chunks.
void unpack_chunk(std::uint32_t n);

// Makes the method's distance tables current (shared with the encoder).
void select_method_tables(int method);

// Stream bytes the decoder has not fetched from its input yet: a caller
// that needs the input right after the stream skips this many bytes.
std::uint32_t unpack_input_left();
