// Helpers of the compression engine's tests: packing a byte string from
// memory (with the output limit in force, or lifted by starting the input
// counter high so that short inputs still show their whole stream), with a
// fresh Packer or a given one, unpacking a stream through the project's
// decoder, and generated test data.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <utility>
#include <string>

#include "format/Crc32.h"
#include "pack/Pack.h"
#include "tests/support/MemoryStreams.h"
#include "unpack/Unpack.h"

namespace packtest {

struct Packed {
    std::string bytes;
    bool overflow = false;
    std::uint32_t input_read = 0;
    std::uint32_t crc = 0;
};

// Starting the input counter this high lifts the output limit.
constexpr std::uint32_t LIMIT_LIFTED = 1u << 30;

// quick: lazy depth 1; text_threshold: the threshold raised for text.
inline PackSettings settings(int method, std::uint16_t search_limit = SEARCH_LIMIT_DEFAULT, bool quick = false,
                             bool text_threshold = false) {
    PackSettings s;
    s.method = method;
    s.search_limit = search_limit;
    s.lazy_depth = quick ? 1 : 2;
    s.raise_text_threshold = text_threshold;
    return s;
}

inline Packed run_job(Packer& packer, PackJob& job, const PackSettings& s, const MemoryOutput& out,
                      std::uint32_t read_offset) {
    const PackStatus status = packer.pack(job, s);
    EXPECT_NE(status, PackStatus::out_of_memory);
    return Packed{out.bytes, status == PackStatus::does_not_pay, job.input_read - read_offset, job.crc};
}

// Packs data as a file of announced size `size` (default: its length) with
// packer, which may have packed other streams before.
inline Packed pack_with(Packer& packer, const std::string& data, const PackSettings& s,
                        bool limited = true, std::uint32_t size = 0) {
    MemoryInput in(data);
    MemoryOutput out;
    PackJob job;
    job.input = &in;
    job.output = &out;
    job.size = size != 0 ? size : static_cast<std::uint32_t>(data.size());
    job.input_read = limited ? 0 : LIMIT_LIFTED;
    return run_job(packer, job, s, out, limited ? 0 : LIMIT_LIFTED);
}

// The same with a Packer of its own.
inline Packed pack(const std::string& data, const PackSettings& s, bool limited = true,
                   std::uint32_t size = 0) {
    Packer packer;
    return pack_with(packer, data, s, limited, size);
}

// Packs data given in memory, as the comment writer does.
inline Packed pack_preloaded(Packer& packer, const std::string& data, const PackSettings& s) {
    MemoryOutput out;
    PackJob job;
    job.output = &out;
    job.size = static_cast<std::uint32_t>(data.size());
    job.preloaded = reinterpret_cast<const std::uint8_t*>(data.data());
    job.input_read = job.size;
    return run_job(packer, job, s, out, 0);
}

// The size bytes a stream of the method decodes to, ending in "<corrupt>"
// where the decoder refuses it.
inline std::string unpack_all(const std::string& stream, int method, std::size_t size) {
    MemoryInput in(stream);
    Unpacker unpacker;
    unpacker.begin(method, in, static_cast<std::uint32_t>(stream.size()));
    std::string out;
    while (out.size() < size) {
        const std::size_t n = std::min<std::size_t>(UNPACK_CHUNK_MAX, size - out.size());
        if (unpacker.chunk(static_cast<std::uint32_t>(n)) != UnpackStatus::ok) return out + "<corrupt>";
        out.append(reinterpret_cast<const char*>(unpacker.window()), n);
    }
    return out;
}

inline std::uint32_t crc_register(const std::string& data) {
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return crc;
}

inline std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Bytes from 64 values (0x40..0x7F) in which no three-byte sequence
// occurs twice, so nothing matches, not even the preset window: every byte
// is packed as a literal, one symbol each, and the stream still shrinks.
inline std::string literals_only(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<std::uint32_t> seen;
    std::string s;
    while (s.size() < n) {
        auto c = static_cast<std::uint8_t>(0x40 + rng() % 64);
        if (s.size() >= 2) {
            std::uint32_t tri = static_cast<std::uint8_t>(s[s.size() - 2]) << 16 |
                                static_cast<std::uint8_t>(s[s.size() - 1]) << 8 | c;
            if (!seen.insert(tri).second) continue;
        }
        s += static_cast<char>(c);
    }
    return s;
}

// Text-like data: words from a small vocabulary with spaces and line ends.
inline std::string text_like(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {"the", "archive", "entry", "packed", "stored", "window",
                                        "match", "literal", "block", "code", "length", "of",
                                        "and", "to", "a", "distance", "Huffman", "DOS"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof words[0])];
        s += (rng() % 11 == 0) ? "\r\n" : " ";
    }
    s.resize(n);
    return s;
}

// Fields (width, value) packed most significant bit first, zero-padded.
inline std::string compose(std::initializer_list<std::pair<unsigned, std::uint32_t>> fields) {
    std::string out;
    unsigned used = 0;
    for (auto [n, v] : fields)
        for (unsigned i = n; i-- > 0;) {
            if (used % 8 == 0) out += '\0';
            if ((v >> i) & 1) out.back() = static_cast<char>(out.back() | (0x80 >> (used % 8)));
            ++used;
        }
    return out;
}

}  // namespace packtest
