// CRC-32 (ISO-HDLC: reflected, polynomial 0xEDB88320, initial all ones,
// final complement) and the 8-bit additive header checksum.
// The register is a value owned by whoever runs a checked stream; the
// helpers that read or write while feeding it take it by reference.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/ByteIO.h"

constexpr std::uint32_t CRC_INITIAL = 0xFFFFFFFFu;

// Feeds len bytes to the register (len 0 leaves it unchanged).
void crc32_update(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len);

// Reads up to n bytes, adds the count to counted, feeds the bytes read to crc.
std::size_t read_with_crc(std::uint32_t& crc, std::uint32_t& counted, std::uint8_t* buf,
                          std::size_t n, ByteInput& in);

// Feeds n bytes to crc, then writes them; returns the number written.
std::size_t write_with_crc(std::uint32_t& crc, const std::uint8_t* buf, std::size_t n,
                           ByteOutput& out);

// Low 8 bits of the unsigned sum of the bytes.
std::uint8_t header_checksum(const std::uint8_t* buf, std::size_t len);
