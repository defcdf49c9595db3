// The decompression engine: an Unpacker decodes one compressed stream
// (methods 1 to 4) at a time, chunk by chunk, into its own window, which is
// also the output area of each chunk. It owns everything it works with (the
// window, the decode tables, the input buffer and the bit state), so any
// number of Unpackers can work side by side. It is large (about 60 KB):
// make one and keep it for every stream.
//
// The stream bytes are untrusted: a damaged stream (block counts of 0,
// offsets of 32768 and more, damaged code tables) makes chunk() return
// UnpackStatus::damaged, and every later chunk of that stream too; the
// window then holds no meaningful bytes. A truncated stream just decodes
// to wrong bytes, which the caller's CRC check reports.
#pragma once
#include <cstdint>

#include "format/ByteIO.h"
#include "unpack/BitReader.h"
#include "unpack/DecodeTable.h"
#include "unpack/StreamTables.h"

enum class UnpackStatus { ok, damaged };

// The largest chunk, and the window's size: every chunk but a stream's last
// must be this long.
constexpr std::uint32_t UNPACK_CHUNK_MAX = WINDOW_SIZE;

class Unpacker {
public:
    // Starts a stream of packed_size bytes read from input (positioned at
    // its first byte). The input is read at most packed_size bytes far.
    void begin(int method, ByteInput& input, std::uint32_t packed_size);

    // Decodes the next n bytes (1..UNPACK_CHUNK_MAX) into window()[0..n-1].
    // The window must not be written between the chunks of a stream.
    UnpackStatus chunk(std::uint32_t n);

    // The window: the last chunk's bytes at its start. Between streams it
    // is free for the owner's own use (begin() presets it again).
    std::uint8_t* window() { return window_; }
    const std::uint8_t* window() const { return window_; }

    // Stream bytes not fetched from the input yet: a caller that needs the
    // input right after the stream skips this many bytes.
    std::uint32_t input_left() const { return input_.unfetched(); }

private:
    BitReader read_block_header(BitReader br);
    bool decode_symbols(std::uint32_t out, std::uint32_t limit);
    std::uint32_t copy_wrapping(std::uint32_t out, std::uint32_t src, std::uint32_t len,
                                std::uint32_t limit);

    StreamInput input_;
    BitReader bits_;
    DecoderTables tables_;
    bool coded_ = false;                      // the method uses the coded length form
    bool damaged_ = false;                    // the stream failed a check
    int dist_codes_ = DIST31_CODES;
    const std::uint32_t* litlen_payload_ = nullptr;
    const std::uint32_t* dist_payload_ = nullptr;
    std::uint32_t block_symbols_left_ = 0;    // 0: the next symbol starts a block
    std::uint32_t pending_count_ = 0;         // bytes of a match cut off by the chunk end
    std::uint32_t pending_source_ = 0;        // window position of its next byte
    alignas(64) std::uint8_t window_[WINDOW_SIZE];
};
