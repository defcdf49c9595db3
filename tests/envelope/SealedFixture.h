// Test-side sealing of security envelopes: the inverse of the envelope
// transform and a builder that appends a sealed envelope record to archive
// bytes, written from what verification expects. Also a memory-backed
// archive input. Shared by the envelope unit and end-to-end tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "format/ByteIO.h"

// Undoes envelope_scramble on n bytes.
void envelope_unscramble(std::uint8_t* buf, std::size_t n);

struct EnvelopeSpec {
    std::uint16_t kind = 32;
    std::string creator = "ACME Seal Works";
    std::size_t extra_bytes = 0;      // ignored data after the name
};

// Appends the type byte and a sealed envelope record over bytes
// [first_record_offset, bytes.size()).
void append_sealed_envelope(std::vector<std::uint8_t>& bytes, std::size_t first_record_offset,
                            const EnvelopeSpec& spec);

// Appends a raw envelope record: type byte, length word, kind, unused
// word, then data as given.
void append_raw_envelope(std::vector<std::uint8_t>& bytes, std::uint16_t length,
                         std::uint16_t kind, const std::vector<std::uint8_t>& data);

class MemoryArchive final : public ArchiveInput {
public:
    explicit MemoryArchive(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override;
    bool skip(std::uint64_t n) override { return seek(pos_ + n); }
    bool seek(std::uint64_t pos) override;
    std::uint64_t tell() const override { return pos_; }
private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};
