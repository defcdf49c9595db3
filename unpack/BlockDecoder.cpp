// The block decoder: turns one compressed stream into its bytes, chunk by
// chunk, straight into the Unpacker's window, which is at once the window (a
// ring of the last 32768 bytes) and the output area. Every chunk starts at
// window position 0, so chunk byte i is window byte i and a distance d
// always names window position (i - d) mod 32768, across chunks.
//
// Relies on the bit reader and the decode tables. The stream is untrusted:
// block counts of 0, offsets of 32768 and more, and every damaged code list
// make the stream damaged; a truncated stream just decodes to wrong bytes,
// which the caller's CRC check reports.
#include <array>
#include <cstring>

#include "unpack/CopyMatch.h"
#include "unpack/Unpack.h"

namespace {
// Payloads of the literal/length and distance decode tables: a literal is
// its byte with PAYLOAD_LITERAL set; a match symbol or a distance code is
// its base (the match length, MIN_MATCH included, or the offset) with its
// extra-bit count in bits 24..28. One decode then yields everything the
// symbol means, with no second lookup.
constexpr std::uint32_t PAYLOAD_LITERAL = 1u << 30;
constexpr unsigned PAYLOAD_EXTRA_SHIFT = 24;
constexpr std::uint32_t PAYLOAD_EXTRA_MASK = 0x1F;

constexpr std::uint32_t with_extra(std::uint32_t base, std::uint32_t extra) {
    return base | extra << PAYLOAD_EXTRA_SHIFT;
}
std::uint32_t payload_base(std::uint32_t entry) { return entry & ENTRY_VALUE_MASK; }
unsigned payload_extra(std::uint32_t entry) { return (entry >> PAYLOAD_EXTRA_SHIFT) & PAYLOAD_EXTRA_MASK; }

using LitlenPayloads = std::array<std::uint32_t, LITLEN_SYMBOLS>;
using DistPayloads = std::array<std::uint32_t, DIST_SYMBOLS_MAX>;

LitlenPayloads litlen_payloads(bool coded) {
    LitlenPayloads p{};   // coded form: symbols from 288 on are refused when the table is built
    for (std::uint32_t s = 0; s < 256; ++s) p[s] = PAYLOAD_LITERAL | s;
    for (std::uint32_t s = 256; s < LITLEN_SYMBOLS; ++s) {
        if (coded) {
            std::uint32_t k = s - 256;
            if (k < LEN_CODES) p[s] = with_extra(LEN_BASE[k] + MIN_MATCH, LEN_EXTRA[k]);
        } else if (s < DIRECT_EXTRA_SYMBOL) {
            p[s] = with_extra(s - 253, 0);
        } else {
            p[s] = with_extra(2 * (s - DIRECT_EXTRA_SYMBOL) + 195, 1);
        }
    }
    return p;
}

DistPayloads dist_payloads(const std::uint16_t* base, const std::uint8_t* extra, int codes) {
    DistPayloads p{};   // codes beyond the method's are refused when the table is built
    for (int k = 0; k < codes; ++k) p[k] = with_extra(base[k], extra[k]);
    return p;
}

const LitlenPayloads DIRECT_PAYLOADS = litlen_payloads(false);
const LitlenPayloads CODED_PAYLOADS = litlen_payloads(true);
const DistPayloads DIST16_PAYLOADS = dist_payloads(DIST16_BASE, DIST16_EXTRA, DIST16_CODES);
const DistPayloads DIST31_PAYLOADS = dist_payloads(DIST31_BASE, DIST31_EXTRA, DIST31_CODES);

void preset_window(std::uint8_t* window) {
    std::memset(window, 0, WINDOW_SIZE - PRESET_SPACES);
    std::memset(window + WINDOW_SIZE - PRESET_SPACES, ' ', PRESET_SPACES);
}
}  // namespace

// Reads a block's symbol count and its three codes; block_symbols_left_
// stays 0 when the header is damaged. The reader goes in and out by value
// so that the decode loop's copy can stay in registers.
BitReader Unpacker::read_block_header(BitReader br) {
    block_symbols_left_ = 0;
    std::uint32_t symbols = br.get_bits(14);
    if (symbols != 0 && read_precode_lengths(br, tables_) &&
        read_litlen_lengths(br, tables_, coded_ ? LITLEN_SYMBOLS_CODED : LITLEN_SYMBOLS, litlen_payload_) &&
        read_distance_lengths(br, tables_, dist_codes_, dist_payload_))
        block_symbols_left_ = symbols;
    return br;
}

// Copies a match byte by byte with the source wrapping around the window,
// stopping at the chunk end; what is left waits in pending_count_.
std::uint32_t Unpacker::copy_wrapping(std::uint32_t out, std::uint32_t src, std::uint32_t len,
                                      std::uint32_t limit) {
    std::uint8_t* window = window_;
    std::uint32_t now = len < limit - out ? len : limit - out;
    for (std::uint32_t i = 0; i < now; ++i) {
        window[out++] = window[src];
        src = (src + 1) & WINDOW_MASK;
    }
    pending_count_ = len - now;
    pending_source_ = src;
    return out;
}

// Decodes symbols into window[out .. limit-1]; false for a damaged stream.
bool Unpacker::decode_symbols(std::uint32_t out, std::uint32_t limit) {
    std::uint8_t* const window = window_;
    BitReader br = bits_;   // a local copy stays in registers
    const DecoderTables& t = tables_;
    const std::uint32_t* litlen_payload = litlen_payload_;
    const std::uint32_t* dist_payload = dist_payload_;
    std::uint32_t left = block_symbols_left_;

    while (out < limit) {
        if (left == 0) {
            br = read_block_header(br);
            left = block_symbols_left_;
            if (left == 0) return false;
        }
        --left;
        br.refill();
        std::uint32_t e = decode_entry(br, t, t.litlen_table, LITLEN_TABLE_BITS, LITLEN_SYMBOLS,
                                       litlen_payload, t.litlen_lengths);
        if (e & PAYLOAD_LITERAL) {
            window[out++] = static_cast<std::uint8_t>(e);
            continue;
        }
        std::uint32_t len = payload_base(e) + br.take(payload_extra(e));
        std::uint32_t d = decode_entry(br, t, t.short_table, SHORT_TABLE_BITS, DIST_SYMBOLS_MAX,
                                       dist_payload, t.short_lengths);
        std::uint32_t offset = payload_base(d) + br.take(payload_extra(d));
        if (offset >= WINDOW_SIZE) return false;
        std::uint32_t src = (out - offset - 1) & WINDOW_MASK;
        if (len <= limit - out && src + len <= WINDOW_SIZE) {
            match_copy::copy(window + out, window + src, len);
            out += len;
        } else {
            out = copy_wrapping(out, src, len, limit);
        }
    }
    block_symbols_left_ = left;
    bits_ = br;
    return true;
}

void Unpacker::begin(int method, ByteInput& input, std::uint32_t packed_size) {
    input_.start(input, packed_size);
    bits_ = BitReader(input_);
    damaged_ = false;
    block_symbols_left_ = 0;
    pending_count_ = 0;
    coded_ = uses_coded_lengths(method);
    litlen_payload_ = (coded_ ? CODED_PAYLOADS : DIRECT_PAYLOADS).data();
    dist_codes_ = dist_codes_of(method);
    dist_payload_ = (dist_codes_ == DIST16_CODES ? DIST16_PAYLOADS : DIST31_PAYLOADS).data();
    preset_window(window_);
}

UnpackStatus Unpacker::chunk(std::uint32_t n) {
    if (damaged_) return UnpackStatus::damaged;
    std::uint32_t out = 0;
    if (pending_count_ > 0) out = copy_wrapping(0, pending_source_, pending_count_, n);
    if (out < n && !decode_symbols(out, n)) damaged_ = true;
    return damaged_ ? UnpackStatus::damaged : UnpackStatus::ok;
}
