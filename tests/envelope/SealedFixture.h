// Test-side sealing of security envelopes: the inverse of the envelope
// transform and a builder that appends a sealed envelope record to archive
// bytes, written from what verification expects. Shared by the envelope
// unit and end-to-end tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Undoes envelope_scramble on n bytes.
void envelope_unscramble(std::uint8_t* buf, std::size_t n);

struct EnvelopeLayout {
    std::uint16_t kind = 32;
    std::string creator = "ACME Seal Works";
    std::size_t extra_bytes = 0;      // ignored data after the name
};

// Appends the type byte and a sealed envelope record over bytes
// [first_record_offset, bytes.size()).
void append_sealed_envelope(std::vector<std::uint8_t>& bytes, std::size_t first_record_offset,
                            const EnvelopeLayout& pattern);

// Appends a raw envelope record: type byte, length word, kind, unused
// word, then data as given.
void append_raw_envelope(std::vector<std::uint8_t>& bytes, std::uint16_t length,
                         std::uint16_t kind, const std::vector<std::uint8_t>& data);
