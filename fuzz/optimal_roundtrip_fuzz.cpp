// Fuzz target: any input packed with the optimal parse unpacks to itself.
// The first byte picks the method (1 to 4, or left open for the packer to
// choose) and whether the data is given in memory; the rest is the data.
// The checks are those of check_pack_round_trip (fuzz/PackRoundTrip.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/PackRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    PackSettings s;
    s.optimal = true;
    s.method = (pick & 3) + 1;
    s.choose_method = (pick >> 2) & 1;
    check_pack_round_trip(input, s, (pick >> 7) != 0 && input.size() <= PRELOAD_MAX);
    return 0;
}
