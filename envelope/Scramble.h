// The envelope's own byte transform: seals a digest (16 bytes) and reveals
// a stored creator name (64 bytes). A one-to-one mapping of even-length
// blocks; works in place on caller-owned bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// Added to every byte in the last step. Sealing must use this very value:
// envelopes sealed with any other constant no longer verify.
constexpr std::uint8_t ENVELOPE_ADDEND = 0x5A;

// n must be even (16 or 64 in use).
void envelope_scramble(std::uint8_t* buf, std::size_t n);
