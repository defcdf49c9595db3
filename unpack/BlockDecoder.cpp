// The block decoder: turns one compressed stream into its bytes, chunk by
// chunk, straight into the WorkBuffer, which is at once the window (a ring
// of the last 32768 bytes) and the output area. Every chunk starts at
// window position 0, so chunk byte i is window byte i and a distance d
// always names window position (i - d) mod 32768, across chunks.
//
// Relies on the bit reader and the decode tables. The stream is untrusted:
// block counts of 0, offsets of 32768 and more, and every damaged code list
// end with error 30; a truncated stream just decodes to wrong bytes, which
// the caller's CRC check reports.
#include <array>
#include <cstring>

#include "console/Errors.h"
#include "format/WorkBuffer.h"
#include "unpack/BitReader.h"
#include "unpack/DecodeTable.h"
#include "unpack/StreamTables.h"
#include "unpack/Unpack.h"

namespace {
constexpr int MATCH_SYMBOLS = LITLEN_SYMBOLS - 256;

// Length base (already counting MIN_MATCH) and extra bits of the match
// symbols 256..510, one table per length form.
struct MatchLengths {
    std::array<std::uint16_t, MATCH_SYMBOLS> base{};
    std::array<std::uint8_t, MATCH_SYMBOLS> extra{};
};

constexpr MatchLengths direct_lengths() {
    MatchLengths m;
    for (int s = 256; s < LITLEN_SYMBOLS; ++s) {
        bool extra = s >= DIRECT_EXTRA_SYMBOL;
        m.base[s - 256] = static_cast<std::uint16_t>(extra ? 2 * (s - DIRECT_EXTRA_SYMBOL) + 195 : s - 253);
        m.extra[s - 256] = extra ? 1 : 0;
    }
    return m;
}

MatchLengths coded_lengths() {
    MatchLengths m;   // symbols from 288 on are refused when the table is built
    for (int k = 0; k < LEN_CODES; ++k) {
        m.base[k] = static_cast<std::uint16_t>(LEN_BASE[k] + MIN_MATCH);
        m.extra[k] = LEN_EXTRA[k];
    }
    return m;
}

const MatchLengths DIRECT_LENGTHS = direct_lengths();
const MatchLengths CODED_LENGTHS = coded_lengths();

struct UnpackState {
    bool coded = false;                   // the method uses the coded length form
    const MatchLengths* lengths = &DIRECT_LENGTHS;
    std::uint32_t block_symbols_left = 0; // 0: the next symbol starts a block
    std::uint32_t pending_count = 0;      // bytes of a match cut off by the chunk end
    std::uint32_t pending_source = 0;     // window position of its next byte
};
UnpackState state;

void read_block_header(BitReader& br) {
    std::uint32_t symbols = br.get_bits(14);
    require_input(symbols != 0, ERR_CORRUPTED);
    read_precode_lengths(br);
    read_litlen_lengths(br, state.coded ? LITLEN_SYMBOLS_CODED : LITLEN_SYMBOLS);
    read_distance_lengths(br, current_dist_codes());
    state.block_symbols_left = symbols;
}

// Copies a match that lies inside the chunk and whose source does not wrap.
// Word moves are exact (nothing is written past the match, since the window
// beyond it still holds older bytes); they are safe whenever the source is
// ahead of the destination or at least 8 bytes behind it. Closer sources
// repeat their pattern byte by byte, as the format requires.
inline void copy_match(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t len) {
    if (src > dst || dst - src >= 8) {
        for (; len >= 8; len -= 8, dst += 8, src += 8) {
            std::uint64_t word;
            std::memcpy(&word, src, 8);
            std::memcpy(dst, &word, 8);
        }
        for (; len > 0; --len) *dst++ = *src++;
    } else if (dst - src == 1) {
        std::memset(dst, *src, len);
    } else {
        for (; len > 0; --len) *dst++ = *src++;
    }
}

// Copies a match byte by byte with the source wrapping around the window,
// stopping at the chunk end; what is left waits in pending_count.
std::uint32_t copy_wrapping(std::uint8_t* window, std::uint32_t out, std::uint32_t src,
                            std::uint32_t len, std::uint32_t limit) {
    std::uint32_t now = len < limit - out ? len : limit - out;
    for (std::uint32_t i = 0; i < now; ++i) {
        window[out++] = window[src];
        src = (src + 1) & WINDOW_MASK;
    }
    state.pending_count = len - now;
    state.pending_source = src;
    return out;
}

// Decodes symbols into window[out .. limit-1].
void decode_symbols(std::uint8_t* window, std::uint32_t out, std::uint32_t limit) {
    BitReader br = bit_reader;   // a local copy stays in registers
    DecoderTables& t = decoder_tables;
    const MatchLengths& lengths = *state.lengths;
    const std::uint16_t* dist_base = current_dist_base();
    const std::uint8_t* dist_extra = current_dist_extra();
    std::uint32_t left = state.block_symbols_left;

    while (out < limit) {
        if (left == 0) {
            read_block_header(br);
            left = state.block_symbols_left;
        }
        --left;
        br.refill();
        std::uint32_t s = decode_symbol(br, t.litlen_table, LITLEN_TABLE_BITS, LITLEN_SYMBOLS, t.litlen_lengths);
        if (s < 256) {
            window[out++] = static_cast<std::uint8_t>(s);
            continue;
        }
        std::uint32_t len = lengths.base[s - 256] + br.take(lengths.extra[s - 256]);
        std::uint32_t k = decode_symbol(br, t.short_table, SHORT_TABLE_BITS, DIST_SYMBOLS_MAX, t.short_lengths);
        std::uint32_t offset = dist_base[k] + br.take(dist_extra[k]);
        require_input(offset < WINDOW_SIZE, ERR_CORRUPTED);
        std::uint32_t src = (out - offset - 1) & WINDOW_MASK;
        if (len <= limit - out && src + len <= WINDOW_SIZE) {
            copy_match(window + out, window + src, len);
            out += len;
        } else {
            out = copy_wrapping(window, out, src, len, limit);
        }
    }
    state.block_symbols_left = left;
    bit_reader = br;
}

void preset_window(std::uint8_t* window) {
    std::memset(window, 0, WINDOW_SIZE - PRESET_SPACES);
    std::memset(window + WINDOW_SIZE - PRESET_SPACES, ' ', PRESET_SPACES);
}
}  // namespace

void unpack_begin(int method, ByteInput& input, std::uint32_t packed_size) {
    bits_init(input, packed_size);
    state.block_symbols_left = 0;
    state.pending_count = 0;
    state.coded = uses_coded_lengths(method);
    state.lengths = state.coded ? &CODED_LENGTHS : &DIRECT_LENGTHS;
    preset_window(work_buffer());
    select_method_tables(method);
}

void unpack_chunk(std::uint32_t n) {
    std::uint8_t* window = work_buffer();
    std::uint32_t out = 0;
    if (state.pending_count > 0)
        out = copy_wrapping(window, 0, state.pending_source, state.pending_count, n);
    if (out < n) decode_symbols(window, out, n);
}

std::uint32_t unpack_input_left() { return bits_unfetched(); }
