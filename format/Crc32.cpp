// CRC-32 and header checksum (see Crc32.h). Table-driven, slicing by eight
// bytes: the same register values as the one-byte-at-a-time rule, fewer
// dependent steps per byte.
#include "format/Crc32.h"

namespace {

struct CrcTable {
    std::uint32_t t[8][256];
};

// Not a constant expression on purpose: the table would then be 8 KiB of
// data in the self-extractor, whose size is bounded.
CrcTable make_crc_table() {
    CrcTable table;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table.t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            table.t[t][i] = (table.t[t - 1][i] >> 8) ^ table.t[0][table.t[t - 1][i] & 0xFF];
    return table;
}

// Built on first use, once whatever the threads (and so also for a
// program that uses the library before its own main), never changed
// afterwards.
const CrcTable& crc_tables() {
    static const CrcTable tables = make_crc_table();
    return tables;
}

}  // namespace

void crc32_update(std::uint32_t& crc, const std::uint8_t* buf, std::size_t len) {
    const auto& table = crc_tables().t;
    std::uint32_t c = crc;
    while (len >= 8) {
        std::uint32_t lo = c ^ (std::uint32_t(buf[0]) | std::uint32_t(buf[1]) << 8 |
                                std::uint32_t(buf[2]) << 16 | std::uint32_t(buf[3]) << 24);
        c = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^
            table[4][lo >> 24] ^ table[3][buf[4]] ^ table[2][buf[5]] ^ table[1][buf[6]] ^
            table[0][buf[7]];
        buf += 8;
        len -= 8;
    }
    while (len--) c = table[0][(c ^ *buf++) & 0xFF] ^ (c >> 8);
    crc = c;
}

std::size_t read_with_crc(std::uint32_t& crc, std::uint32_t& counted, std::uint8_t* buf,
                          std::size_t n, ByteInput& in) {
    std::size_t got = in.read(buf, n);
    counted += static_cast<std::uint32_t>(got);
    crc32_update(crc, buf, got);
    return got;
}

std::size_t write_with_crc(std::uint32_t& crc, const std::uint8_t* buf, std::size_t n,
                           ByteOutput& out) {
    crc32_update(crc, buf, n);
    return out.write(buf, n);
}

std::uint8_t header_checksum(const std::uint8_t* buf, std::size_t len) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum += buf[i];
    return static_cast<std::uint8_t>(sum);
}
