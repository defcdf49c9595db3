// Seed maker, not a fuzz target: seals an archive that vak wrote, so that
// the seed corpus holds an envelope that verifies. Reads the archive from
// the file named first, writes to the file named second: the archive
// marked secured, a sealed envelope over all its entries, then its
// trailer. Built and run by make-seeds.sh; relies on the test-side
// sealing code.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "console/Errors.h"
#include "format/archive_format.h"
#include "tests/envelope/SealedFixture.h"

void fatal_error(ErrorCode code, const char*) {
    std::fprintf(stderr, "seal_seed: error %d\n", code);
    std::exit(1);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t TRAILER_AND_END = 9;
    if (bytes.size() < ARCHIVE_HEADER_SIZE + TRAILER_AND_END) return 1;
    const std::vector<std::uint8_t> trailer(bytes.end() - TRAILER_AND_END, bytes.end());
    bytes.resize(bytes.size() - TRAILER_AND_END);
    bytes[7] |= FLAG_SECURED;
    append_sealed_envelope(bytes, ARCHIVE_HEADER_SIZE, EnvelopeLayout{});
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    return 0;
}
