// Test-side reader of packed streams: splits a stream into its blocks and
// symbols (literals and matches with their lengths and distances), written
// from the stream layout alone, so that parse decisions and block layout
// can be checked on the bytes the engine writes, and the bytes can be
// rebuilt without the production decoder. It also checks that every code
// sent as lengths is complete.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "unpack/StreamTables.h"

namespace packtest {

struct Token {
    bool match = false;
    std::uint8_t literal = 0;
    unsigned length = 0;    // matches
    unsigned distance = 0;  // matches, 1 = the byte just output
    bool operator==(const Token&) const = default;
};

inline Token lit(std::uint8_t b) { return Token{false, b, 0, 0}; }
inline Token mat(unsigned length, unsigned distance) { return Token{true, 0, length, distance}; }

struct Block {
    std::size_t start_bit = 0;
    unsigned symbol_count = 0;
    bool litlen_single = false;   // literal/length code in the single-symbol form
    bool distance_single = false;
    std::vector<Token> tokens;
};

class BitSource {
public:
    explicit BitSource(const std::string& bytes) : bytes_(bytes) {}
    unsigned bit() {
        if (pos_ >= bytes_.size() * 8) throw std::runtime_error("read past the stream");
        unsigned b = (static_cast<std::uint8_t>(bytes_[pos_ / 8]) >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    unsigned bits(unsigned n) {
        unsigned v = 0;
        while (n--) v = (v << 1) | bit();
        return v;
    }
    std::size_t position() const { return pos_; }
private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

// A canonical code rebuilt from its lengths, or a single symbol costing no bits.
class Code {
public:
    static Code single(unsigned symbol) {
        Code c;
        c.single_ = true;
        c.symbol_ = symbol;
        return c;
    }
    static Code from_lengths(const std::vector<unsigned>& lengths) {
        Code c;
        std::uint32_t kraft = 0;
        for (unsigned len = 1; len <= 16; ++len)
            for (unsigned s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len) {
                    c.sorted_.push_back(s);
                    ++c.count_[len];
                    kraft += 1u << (16 - len);
                }
        if (kraft != 65536) throw std::runtime_error("incomplete or over-full code");
        return c;
    }
    unsigned decode(BitSource& in) const {
        if (single_) return symbol_;
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 16; ++len) {
            code |= static_cast<int>(in.bit());
            int count = count_[len];
            if (code - first < count) return sorted_[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw std::runtime_error("bad code");
    }
    bool is_single() const { return single_; }
private:
    bool single_ = false;
    unsigned symbol_ = 0;
    std::vector<unsigned> sorted_;
    int count_[17] = {};
};

inline unsigned read_short_length(BitSource& in) {
    unsigned v = in.bits(3);
    if (v == 7)
        while (in.bit() == 1) ++v;
    return v;
}

inline Code read_short_code(BitSource& in, unsigned alphabet, bool zero_run) {
    unsigned n = in.bits(5);
    if (n == 0) return Code::single(in.bits(5));
    std::vector<unsigned> lengths(alphabet, 0);
    for (unsigned i = 0; i < n; ++i) {
        lengths.at(i) = read_short_length(in);
        if (zero_run && i == 2) i += in.bits(2);
    }
    return Code::from_lengths(lengths);
}

inline Code read_litlen_code(BitSource& in, const Code& pre) {
    unsigned n = in.bits(9);
    if (n == 0) return Code::single(in.bits(9));
    std::vector<unsigned> lengths(LITLEN_SYMBOLS, 0);
    for (unsigned i = 0; i < n;) {
        unsigned s = pre.decode(in);
        if (s == 0) {
            ++i;
        } else if (s == 1) {
            i += in.bits(4) + 3;
        } else if (s == 2) {
            unsigned run = 20, field;
            do run += field = in.bits(7); while (field == 127);
            i += run;
        } else {
            lengths.at(i++) = s - 2;
        }
        if (i > n) throw std::runtime_error("length runs past the count");
    }
    if (n > LITLEN_SYMBOLS) throw std::runtime_error("length count past the alphabet");
    return Code::from_lengths(lengths);
}

// Reads blocks until size bytes are described; every block is read to
// its last symbol (the last match may reach past the end).
inline std::vector<Block> read_stream(const std::string& bytes, int method, std::size_t size) {
    const bool coded = uses_coded_lengths(method);
    const bool short_set = dist_codes_of(method) == DIST16_CODES;
    const std::uint16_t* dbase = short_set ? DIST16_BASE : DIST31_BASE;
    const std::uint8_t* dextra = short_set ? DIST16_EXTRA : DIST31_EXTRA;
    const unsigned dcodes = static_cast<unsigned>(dist_codes_of(method));
    BitSource in(bytes);
    std::vector<Block> blocks;
    std::size_t produced = 0;
    while (produced < size) {
        Block b;
        b.start_bit = in.position();
        b.symbol_count = in.bits(14);
        if (b.symbol_count == 0) throw std::runtime_error("block of 0 symbols");
        Code pre = read_short_code(in, PRECODE_SYMBOLS, true);
        Code litlen = read_litlen_code(in, pre);
        Code dist = read_short_code(in, DIST_SYMBOLS_MAX, false);
        b.litlen_single = litlen.is_single();
        b.distance_single = dist.is_single();
        for (unsigned i = 0; i < b.symbol_count; ++i) {
            unsigned s = litlen.decode(in);
            if (s < 256) {
                b.tokens.push_back(lit(static_cast<std::uint8_t>(s)));
                ++produced;
                continue;
            }
            unsigned length;
            if (coded) {
                unsigned k = s - 256;
                if (k >= LEN_CODES) throw std::runtime_error("length symbol out of range");
                length = LEN_BASE[k] + in.bits(LEN_EXTRA[k]) + 3;
            } else if (s < 448) {
                length = s - 253;
            } else {
                length = 2 * (s - 448) + in.bits(1) + 195;
            }
            unsigned k = dist.decode(in);
            if (k >= dcodes) throw std::runtime_error("distance code out of range");
            unsigned distance = dbase[k] + in.bits(dextra[k]) + 1;
            b.tokens.push_back(mat(length, distance));
            produced += length;
        }
        blocks.push_back(std::move(b));
    }
    // Whatever follows is the zero padding of the last byte.
    if (bytes.size() != (in.position() + 7) / 8) throw std::runtime_error("bytes after the stream");
    for (std::size_t bit = in.position(); bit < bytes.size() * 8; ++bit)
        if (in.bit() != 0) throw std::runtime_error("padding is not zero");
    return blocks;
}

inline std::vector<Token> all_tokens(const std::vector<Block>& blocks) {
    std::vector<Token> out;
    for (const Block& b : blocks) out.insert(out.end(), b.tokens.begin(), b.tokens.end());
    return out;
}

// Rebuilds the bytes from the tokens over the preset window (64 spaces
// just before the start, zeros before them); stops at size.
inline std::string expand(const std::vector<Token>& tokens, std::size_t size) {
    std::string out;
    auto at = [&](long i) -> char { return i >= 0 ? out[static_cast<std::size_t>(i)] : (i >= -64 ? ' ' : '\0'); };
    for (const Token& t : tokens) {
        if (!t.match) {
            out += static_cast<char>(t.literal);
            continue;
        }
        for (unsigned i = 0; i < t.length; ++i) out += at(static_cast<long>(out.size()) - static_cast<long>(t.distance));
    }
    if (out.size() < size) throw std::runtime_error("stream too short");
    out.resize(size);
    return out;
}

}  // namespace packtest
