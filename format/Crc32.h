// CRC-32 (ISO-HDLC: reflected, polynomial 0xEDB88320, initial all ones,
// final complement) and the 8-bit additive header checksum.
// The register is a value owned by whoever runs a checked stream; the
// helpers that read or write while feeding it take it by reference.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/ByteIO.h"

constexpr std::uint32_t CRC_INITIAL = 0xFFFFFFFFu;

// Feeds len bytes to the register (len 0 leaves it unchanged), through the
// fastest kernel the processor offers.
void crc32_update(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len);

// The plain kernel, which every build and processor has.
void crc32_update_plain(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len);

// The folding kernel, compiled for x86-64 (other than in the
// self-extractor, whose size is bounded); crc32_update takes it where the
// processor has carry-less multiplication (crc_folding_available) and the
// build does not ask for the plain kernels only. Shorter runs than
// CRC_FOLDING_LEAST go to the plain kernel. Same register values as the
// plain kernel for every input.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__) && !defined(VAK_STUB_BUILD)
#define VAK_HAVE_CRC_FOLDING 1
#else
#define VAK_HAVE_CRC_FOLDING 0
#endif
#if VAK_HAVE_CRC_FOLDING && !defined(VAK_SCALAR_KERNELS)
#define VAK_USE_CRC_FOLDING 1
#else
#define VAK_USE_CRC_FOLDING 0
#endif
constexpr std::size_t CRC_FOLDING_LEAST = 64;
#if VAK_HAVE_CRC_FOLDING
void crc32_update_folded(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len);
bool crc_folding_available();
#endif

// Reads up to n bytes, adds the count to counted, feeds the bytes read to crc.
std::size_t read_with_crc(std::uint32_t& crc, std::uint32_t& counted, std::uint8_t* buf,
                          std::size_t n, ByteInput& in);

// Feeds n bytes to crc, then writes them; returns the number written.
std::size_t write_with_crc(std::uint32_t& crc, const std::uint8_t* buf, std::size_t n,
                           ByteOutput& out);

// Low 8 bits of the unsigned sum of the bytes.
std::uint8_t header_checksum(const std::uint8_t* buf, std::size_t len);
