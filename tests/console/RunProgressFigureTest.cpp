// Proves that the whole run's progress figure reads right: the total only
// when known, "file" for one, the bytes in the unit of the larger figure
// (both in the unit of the total when there is one), one decimal from
// MiB on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/RunProgress.h"

namespace {

TEST(RunProgressFigure, CountsAndBytesInTheUnitOfTheLargerFigure) {
    constexpr std::uint64_t MiB = 1u << 20, GiB = std::uint64_t(1) << 30;
    const struct {
        std::uint64_t entries, entries_total, bytes, bytes_total;
        const char* text;
    } cases[] = {
        {0, 30, 0, 0, "[0 of 30 files]"},
        {1, 0, 512, 0, "[1 file, 512 B]"},
        {1, 1, 0, 0, "[1 of 1 file]"},
        {3, 0, 5000, 0, "[3 files, 4 KiB]"},
        {12, 345, 12 * MiB / 10 + 1, 0, "[12 of 345 files, 1.2 MiB]"},
        {4927, 0, 68 * MiB, 70 * MiB, "[4927 files, 68.0 of 70.0 MiB]"},
        {2, 0, 300 * 1024, 70 * MiB, "[2 files, 0.2 of 70.0 MiB]"},
        {9, 0, 3 * GiB + GiB / 2, 0, "[9 files, 3.5 GiB]"},
        {9, 0, 5 * GiB, 4 * GiB, "[9 files, 5.0 of 4.0 GiB]"},  // an archive that grew
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunProgress::figure(c.entries, c.entries_total, c.bytes, c.bytes_total), c.text) << c.text;
}

}  // namespace
