// Test helpers for the decoder: a bit writer that composes streams field by
// field, a small block writer that turns a list of literals and matches into
// a valid stream (canonical codes, all three length lists), a reference
// model of the window that gives the expected bytes, and memory inputs that
// can deliver short reads, run out early (truncation) and count what was
// read. Independent of the production encoder on purpose.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/ByteIO.h"
#include "unpack/StreamTables.h"
#include "unpack/Unpack.h"

namespace unpack_test {

class BitWriter {
public:
    void put(unsigned n, std::uint32_t v) {
        if (n < 32 && (v >> n) != 0) throw std::logic_error("value wider than its field");
        for (unsigned i = n; i-- > 0;) put_bit((v >> i) & 1);
    }
    void put_bit(unsigned b) {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (nbits_ % 8));
        ++nbits_;
    }
    // A length in the 3-bit form of the pre-code and distance lists.
    void put_short_length(unsigned len) {
        if (len <= 6) put(3, len);
        else put(len - 3, (1u << (len - 3)) - 2);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t bit_count() const { return nbits_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t nbits_ = 0;
};

// Canonical codes (value, length) from code lengths.
inline std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
    std::uint32_t count[17] = {}, next[18] = {};
    for (auto l : lengths) if (l) ++count[l];
    for (int l = 1; l <= 16; ++l) next[l + 1] = (next[l] + count[l]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A complete code over the given symbols (at least 2): lengths k and k+1.
inline std::vector<std::uint8_t> complete_lengths(const std::vector<int>& symbols, std::size_t alphabet) {
    std::vector<std::uint8_t> lengths(alphabet, 0);
    std::size_t m = symbols.size();
    unsigned k = 0;
    while ((2u << k) <= m) ++k;
    std::size_t shorter = (2u << k) - m;   // symbols of length k
    for (std::size_t i = 0; i < m; ++i)
        lengths[symbols[i]] = static_cast<std::uint8_t>(i < shorter ? k : k + 1);
    return lengths;
}

struct Symbol {
    int literal = -1;      // 0..255, or -1 for a match
    int length = 0;        // match length
    int distance = 0;      // match distance 1..32768
};
inline Symbol lit(int b) { return Symbol{b, 0, 0}; }
inline Symbol match(int length, int distance) { return Symbol{-1, length, distance}; }
inline std::vector<Symbol> lits(const std::string& s) {
    std::vector<Symbol> v;
    for (unsigned char c : s) v.push_back(lit(c));
    return v;
}

struct CodedValue {
    int symbol;
    unsigned extra_bits;
    std::uint32_t extra;
};

inline CodedValue length_symbol(int method, int len) {
    if (!uses_coded_lengths(method)) {
        if (len <= 194) return {len + 253, 0, 0};
        return {DIRECT_EXTRA_SYMBOL + (len - 195) / 2, 1, static_cast<std::uint32_t>((len - 195) & 1)};
    }
    int k = LEN_CODES - 1;
    while (LEN_BASE[k] + MIN_MATCH > len) --k;
    return {256 + k, LEN_EXTRA[k], static_cast<std::uint32_t>(len - MIN_MATCH - LEN_BASE[k])};
}

inline CodedValue distance_code(int method, int distance) {
    bool short_set = dist_codes_of(method) == DIST16_CODES;
    const std::uint16_t* base = short_set ? DIST16_BASE : DIST31_BASE;
    const std::uint8_t* extra = short_set ? DIST16_EXTRA : DIST31_EXTRA;
    int k = dist_codes_of(method) - 1;
    while (base[k] > distance - 1) --k;
    return {k, extra[k], static_cast<std::uint32_t>(distance - 1 - base[k])};
}

// One code as the writer sends it: lengths (or a single symbol) and codes.
struct Code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint32_t> codes;
    int single = -1;
    void put(BitWriter& w, int s) const {
        if (single == s) return;
        if (single >= 0 || lengths[s] == 0) throw std::logic_error("symbol outside the code");
        w.put(lengths[s], codes[s]);
    }
};

inline Code make_code(std::vector<int> used, std::size_t alphabet) {
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    Code c;
    if (used.size() < 2) {
        c.single = used.empty() ? 0 : used[0];
        return c;
    }
    c.lengths = complete_lengths(used, alphabet);
    c.codes = canonical_codes(c.lengths);
    return c;
}

inline Code code_from_lengths(std::vector<std::uint8_t> lengths) {
    Code c;
    c.lengths = std::move(lengths);
    c.codes = canonical_codes(c.lengths);
    return c;
}

// The pre-code the block writer uses: all 19 symbols, lengths 4 and 5.
inline Code standard_precode() {
    std::vector<int> all;
    for (int i = 0; i < PRECODE_SYMBOLS; ++i) all.push_back(i);
    return make_code(all, PRECODE_SYMBOLS);
}

inline void put_precode_lengths(BitWriter& w, const Code& pre) {
    w.put(5, PRECODE_SYMBOLS);
    for (int i = 0; i < PRECODE_SYMBOLS; ++i) {
        w.put_short_length(pre.lengths[i]);
        if (i == 2) w.put(2, 0);
    }
}

// Literal/length lengths through the given pre-code, one pre-code symbol
// per length (0 for an unused symbol).
inline void put_litlen_lengths(BitWriter& w, const Code& lit, const Code& pre) {
    if (lit.single >= 0) {
        w.put(9, 0);
        w.put(9, static_cast<std::uint32_t>(lit.single));
        return;
    }
    int n = LITLEN_SYMBOLS;
    while (lit.lengths[n - 1] == 0) --n;
    w.put(9, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) pre.put(w, lit.lengths[i] ? lit.lengths[i] + 2 : 0);
}

inline void put_distance_lengths(BitWriter& w, const Code& dist) {
    if (dist.single >= 0) {
        w.put(5, 0);
        w.put(5, static_cast<std::uint32_t>(dist.single));
        return;
    }
    int n = DIST_SYMBOLS_MAX;
    while (dist.lengths[n - 1] == 0) --n;
    w.put(5, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) w.put_short_length(dist.lengths[i]);
}

inline void put_symbols(BitWriter& w, int method, const std::vector<Symbol>& symbols,
                        const Code& lit, const Code& dist) {
    for (const Symbol& s : symbols) {
        if (s.literal >= 0) {
            lit.put(w, s.literal);
            continue;
        }
        CodedValue l = length_symbol(method, s.length);
        lit.put(w, l.symbol);
        w.put(l.extra_bits, l.extra);
        CodedValue d = distance_code(method, s.distance);
        dist.put(w, d.symbol);
        w.put(d.extra_bits, d.extra);
    }
}

// Writes one block holding the given symbols (1..16383 of them).
inline void put_block(BitWriter& w, int method, const std::vector<Symbol>& symbols) {
    std::vector<int> lit_used, dist_used;
    for (const Symbol& s : symbols) {
        if (s.literal >= 0) {
            lit_used.push_back(s.literal);
        } else {
            lit_used.push_back(length_symbol(method, s.length).symbol);
            dist_used.push_back(distance_code(method, s.distance).symbol);
        }
    }
    Code lit = make_code(lit_used, LITLEN_SYMBOLS);
    Code dist = make_code(dist_used, DIST_SYMBOLS_MAX);
    Code pre = standard_precode();
    w.put(14, static_cast<std::uint32_t>(symbols.size()));
    put_precode_lengths(w, pre);
    put_litlen_lengths(w, lit, pre);
    put_distance_lengths(w, dist);
    put_symbols(w, method, symbols, lit, dist);
}

// A whole stream: the symbols cut into blocks of at most block_size.
inline std::vector<std::uint8_t> encode(int method, const std::vector<Symbol>& symbols,
                                        std::size_t block_size = BLOCK_SYMBOLS_MAX) {
    BitWriter w;
    for (std::size_t i = 0; i < symbols.size(); i += block_size) {
        std::size_t end = std::min(symbols.size(), i + block_size);
        put_block(w, method, std::vector<Symbol>(symbols.begin() + i, symbols.begin() + end));
    }
    return w.bytes();
}

// The expected output: 32704 zeros and 64 spaces stand before the stream.
inline std::vector<std::uint8_t> reference(const std::vector<Symbol>& symbols) {
    std::vector<std::uint8_t> out;
    for (const Symbol& s : symbols) {
        if (s.literal >= 0) {
            out.push_back(static_cast<std::uint8_t>(s.literal));
            continue;
        }
        for (int i = 0; i < s.length; ++i) {
            long from = static_cast<long>(out.size()) - s.distance;
            out.push_back(from >= 0 ? out[from] : from >= -64 ? ' ' : 0);
        }
    }
    return out;
}

// A memory input delivering at most `piece` bytes per read and only the
// first `available` bytes (fewer than the stream: a truncated archive).
class MemoryInput : public ByteInput {
public:
    explicit MemoryInput(std::vector<std::uint8_t> data, std::size_t piece = 1u << 30)
        : data_(std::move(data)), available_(data_.size()), piece_(piece) {}
    void truncate(std::size_t available) { available_ = available; }
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        std::size_t k = std::min({n, piece_, available_ - pos_});
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    std::size_t position() const { return pos_; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t available_, piece_, pos_ = 0;
};

// Decodes size bytes in chunks of 32768, as every caller does, with
// unpacker (which may have decoded other streams before). A damaged stream
// sets *damaged (when given; otherwise it fails the test) and ends the
// decoding there.
inline std::vector<std::uint8_t> decode_with(Unpacker& unpacker, ByteInput& in, int method,
                                             std::uint32_t packed_size, std::uint32_t size,
                                             bool* damaged = nullptr) {
    std::vector<std::uint8_t> out;
    unpacker.begin(method, in, packed_size);
    if (damaged) *damaged = false;
    while (out.size() < size) {
        std::uint32_t n = std::min<std::uint32_t>(UNPACK_CHUNK_MAX, size - static_cast<std::uint32_t>(out.size()));
        if (unpacker.chunk(n) != UnpackStatus::ok) {
            if (damaged) *damaged = true;
            else ADD_FAILURE() << "damaged stream";
            break;
        }
        out.insert(out.end(), unpacker.window(), unpacker.window() + n);
    }
    return out;
}

// The same with an Unpacker of its own.
inline std::vector<std::uint8_t> decode_from(ByteInput& in, int method, std::uint32_t packed_size,
                                             std::uint32_t size, bool* damaged = nullptr) {
    Unpacker unpacker;
    return decode_with(unpacker, in, method, packed_size, size, damaged);
}

inline std::vector<std::uint8_t> decode(int method, const std::vector<std::uint8_t>& stream,
                                        std::uint32_t size, bool* damaged = nullptr) {
    MemoryInput in(stream);
    return decode_from(in, method, static_cast<std::uint32_t>(stream.size()), size, damaged);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace unpack_test
