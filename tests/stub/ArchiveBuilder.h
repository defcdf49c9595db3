// Builds archives byte by byte for the self-extractor tests, through the
// record writers of the format code: stored entries with any name, stamp,
// attributes or (deliberately wrong) CRC, raw blocks, and the trailer.
// Also makes a self-extractor file from the built stub and such an archive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestEntry {
    std::string name;
    std::string data;
    std::uint16_t time = 0x6000;   // 12:00:00
    std::uint16_t date = 0x5A21;   // 2025-01-01
    std::uint8_t attributes = 0x20;
    std::uint8_t method = 0;       // stored; other values only to test refusal
    bool wrong_crc = false;
    // When not 0: the original size written into the header instead of
    // the data's own (a damaged stored entry).
    std::uint32_t claimed_size = 0;
};

class ArchiveBuilder {
public:
    ArchiveBuilder();
    ArchiveBuilder& entry(const TestEntry& e);
    ArchiveBuilder& block(std::uint8_t type, const std::string& data);
    // The trailer block and the end byte; returns the archive's bytes.
    std::string finish();
private:
    std::string bytes_;
};

// The stub's program file followed by the archive, written to path and
// made executable.
void write_self_extractor(const std::string& path, const std::string& archive);

std::string stub_bytes();
