// Sealing side for tests: builds envelopes that a correct verifier
// accepts, by inverting each step of the envelope transform.
#include "tests/envelope/SealedFixture.h"

#include <cstring>

#include "envelope/Md5.h"
#include "envelope/Scramble.h"

namespace {

void undo_prefix_sums(std::uint8_t* buf, std::size_t n) {
    for (std::size_t i = n; i-- > 1;) buf[i] = std::uint8_t(buf[i] - buf[i - 1]);
}

void undo_suffix_sums(std::uint8_t* buf, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i) buf[i] = std::uint8_t(buf[i] - buf[i + 1]);
}

// After the mirror step byte i of the second half holds the old byte
// n-1-i, and byte i of the first half the old bytes i and n-1-i XORed.
void undo_mirror_step(std::uint8_t* buf, std::size_t n) {
    std::vector<std::uint8_t> y(buf, buf + n);
    for (std::size_t j = 0; j < n / 2; ++j) {
        buf[j] = y[n - 1 - j];
        buf[n - 1 - j] = std::uint8_t(y[j] ^ y[n - 1 - j]);
    }
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

}  // namespace

void envelope_unscramble(std::uint8_t* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) buf[i] = std::uint8_t(buf[i] - ENVELOPE_ADDEND);
    for (int round = 0; round < 2; ++round) {
        undo_prefix_sums(buf, n);
        undo_suffix_sums(buf, n);
    }
    undo_mirror_step(buf, n);
}

void append_raw_envelope(std::vector<std::uint8_t>& bytes, std::uint16_t length,
                         std::uint16_t kind, const std::vector<std::uint8_t>& data) {
    bytes.push_back(4);
    put16(bytes, length);
    put16(bytes, kind);
    put16(bytes, 0xBEEF);
    bytes.insert(bytes.end(), data.begin(), data.end());
}

void append_sealed_envelope(std::vector<std::uint8_t>& bytes, std::size_t first_record_offset,
                            const EnvelopeLayout& pattern) {
    std::uint8_t name[64] = {};
    std::memcpy(name, pattern.creator.data(), pattern.creator.size());
    envelope_unscramble(name, sizeof name);

    Md5State state;
    md5_init(state);
    md5_update(state, bytes.data() + first_record_offset, bytes.size() - first_record_offset);
    if (pattern.kind == 32) md5_update(state, name, sizeof name);
    std::uint8_t digest[16];
    md5_final(state, digest);
    envelope_scramble(digest, sizeof digest);

    std::vector<std::uint8_t> data(sizeof digest + sizeof name + pattern.extra_bytes, 0xA5);
    std::memcpy(data.data(), digest, sizeof digest);
    std::memcpy(data.data() + sizeof digest, name, sizeof name);
    append_raw_envelope(bytes, std::uint16_t(4 + data.size()), pattern.kind, data);
}
