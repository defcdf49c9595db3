// Fuzz target: any input packs and unpacks to itself. The first byte picks
// the method (1 to 4), the candidate limit, the lazy depth, the text
// threshold and whether the data is given in memory; the rest is the data.
// A stream that does not shrink must say so and stay within the input's
// size: the checks are those of check_pack_round_trip (fuzz/PackRoundTrip.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/PackRoundTrip.h"

namespace {

constexpr std::uint16_t LIMITS[8] = {4097, 2049, 1025, 65, 64, 33, 3, 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    PackSettings s;
    s.method = (pick & 3) + 1;
    s.search_limit = LIMITS[(pick >> 2) & 7];
    s.lazy_depth = (pick >> 5) & 1 ? 1 : 2;
    s.raise_text_threshold = (pick >> 6) & 1;
    check_pack_round_trip(input, s, (pick >> 7) != 0 && input.size() <= PRELOAD_MAX);
    return 0;
}
