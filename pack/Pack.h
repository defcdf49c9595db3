// The compression engine's entry: a Packer packs one input at a time (a
// file read through a ByteInput, or a short text given in memory) into the
// stream format of methods 1 to 4, written straight to the output. Packing
// that would not be smaller than the input read so far stops with
// PackStatus::does_not_pay; the caller stores instead. A Packer owns all of
// its state (window, chains, block buffer, codes, bit writer), allocates
// its large tables at its first stream and keeps them for the next ones;
// several Packers can work side by side. The input bytes are untrusted but
// only compared and copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/ByteIO.h"

// The candidate limit of a search, counted as chain links examined plus
// one: more links find longer matches (a smaller stream) for more time per
// position. SEARCH_LIMIT_DEFAULT is the limit of the default speed level,
// where every reading of the switches starts; SEARCH_LIMIT_BEFORE_SWITCHES
// is the one in force where the switches have not been read (a comment
// packed by the c command), kept so those streams stay as they are.
constexpr std::uint16_t SEARCH_LIMIT_DEFAULT = 65;
constexpr std::uint16_t SEARCH_LIMIT_BEFORE_SWITCHES = 64;

struct PackSettings {
    int method = 4;                    // 1..4
    std::uint16_t search_limit = SEARCH_LIMIT_DEFAULT;
    // Positions looked at before a match is taken: 2 also gives a match up
    // for one longer by more than two at the position after next; 1 only
    // for a longer one at the next position (faster, a little larger).
    int lazy_depth = 2;
    // Raises the shortest match taken from 3 to 4 bytes for text input.
    bool raise_text_threshold = false;
    // Searches the parse of least size instead (slower, smaller): every
    // match length at every position, costed with the block's codes.
    bool optimal = false;
    // With optimal: method is only the first choice, and the method that
    // gives the smallest stream is taken (reported in PackJob::method_used).
    bool choose_method = false;
};

// What one packer holds at most in the optimal-parsing mode, its tables
// and buffers, the block encoder's lists and its reader's buffer with it:
// a run that packs on several threads bounds their number by it. It
// follows from the length of the segments the packer parses (64 KiB: a
// larger figure lets them grow, for smaller streams and fewer threads in
// the same memory).
constexpr std::size_t OPTIMAL_PACKER_MEMORY = 17u << 18;  // 4.25 MiB

// The longest input that can be given in memory.
constexpr std::uint32_t PRELOAD_MAX = 32130;

// What the engine tells its caller while it packs. Every call comes from
// the packing thread, between steps of the parse.
class PackEvents {
public:
    // left of size input bytes are still to be coded.
    virtual void progress(std::uint32_t left, std::uint32_t size) { (void)left; (void)size; }
    // Polled at every input refill of ring mode: true ends the parse there,
    // with a stream that codes only the input read so far.
    virtual bool stop_requested() { return false; }
    // A Huffman tree was too deep and has been flattened by one unit.
    virtual void code_flattened() {}

protected:
    ~PackEvents() = default;
};

struct PackJob {
    ByteInput* input = nullptr;     // read only through read_with_crc; unused when preloaded
    ByteOutput* output = nullptr;   // positioned where the stream begins
    std::uint32_t size = 0;         // input bytes, at least 1
    // Input given in memory instead: size bytes, at most PRELOAD_MAX. The
    // caller computes its CRC and presets input_read to size.
    const std::uint8_t* preloaded = nullptr;
    PackEvents* events = nullptr;   // none: silent and never stopped
    // Results (and counters while packing):
    std::uint32_t bytes_written = 0;  // packed_size
    std::uint32_t input_read = 0;     // original_size
    std::uint32_t crc = 0xFFFFFFFFu;  // register over the input read
    int method_used = 0;              // the method the stream is written in
};

enum class PackStatus {
    packed,          // bytes_written is the stream's size
    does_not_pay,    // the stream would not be smaller than the input; store it
    out_of_memory,   // the engine's tables could not be allocated
};

// Allocates a list of 16-bit entries with new[] (nothrow), or fails with null.
using ListAllocator = std::uint16_t* (*)(std::size_t entries);
std::uint16_t* allocate_list(std::size_t entries);

struct PackerParts;

class Packer {
public:
    // allocate makes the block buffer's two symbol lists (tests pass one
    // that fails to see the capacity drop).
    explicit Packer(ListAllocator allocate = allocate_list);
    ~Packer();
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    PackStatus pack(PackJob& job, const PackSettings& settings);

    // Symbols per block once allocated (0 before the first stream).
    std::uint32_t block_capacity() const;

private:
    std::unique_ptr<PackerParts> parts_;
    ListAllocator allocate_;
};
