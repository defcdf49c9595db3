// The compression engine's entry: packs one input (a file, or a comment
// already placed in the WorkBuffer) into the stream format of methods 1 to
// 4, written straight to the output. Packing that would not be smaller than
// the input read so far stops with pack_overflow set; the caller stores.
#pragma once
#include <cstdint>

#include "format/ByteIO.h"

struct PackSettings {
    int method = 4;                 // 1..4
    std::uint16_t search_limit = 65;
    bool q_variant = false;
    bool small_stub = false;
};

// Offset in the WorkBuffer where preloaded input lies.
constexpr std::uint32_t PRELOAD_OFFSET = 318;

struct PackJob {
    ByteInput* input = nullptr;     // read only through read_with_crc; null when preloaded
    ByteOutput* output = nullptr;   // positioned where the stream begins
    std::uint32_t size = 0;         // input bytes, at least 1
    bool preloaded = false;         // input already at work_buffer()+PRELOAD_OFFSET
    bool show_progress = true;      // refresh the console percentage
    // Results (and counters while packing):
    std::uint32_t bytes_written = 0;  // packed_size
    std::uint32_t input_read = 0;     // original_size (preset to size when preloaded)
    bool pack_overflow = false;
    std::uint32_t crc = 0xFFFFFFFFu;  // register over the input read
};

void pack_stream(PackJob& job, const PackSettings& settings);
