// Proves that the packer writes the same bytes in every build: for each
// method, speed level and parse, the stream of one generated input has the
// length and CRC-32 it had when the figures were taken. The fast kernels
// (vector forms, word-at-a-time match extension, the parse built for wider
// instructions) and the plain ones must choose exactly the same symbols,
// so a build of the plain kernels only passes the same table; so must
// every change that means to keep archives as they are.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/pack/PackHelpers.h"

namespace {

using namespace packtest;

// Text, runs, noise and repeats from near and far, over three segments of
// the optimal parse.
std::string fixture() {
    std::mt19937 rng(2026);
    const std::string words[] = {"the ", "archive ", "of ", "files ", "packed ", "and ", "stored\r\n", "vak "};
    std::string s;
    while (s.size() < 150000) {
        switch (rng() % 4) {
        case 0:
            for (int k = 0; k < 40; ++k) s += words[rng() % 8];
            break;
        case 1: s.append(1 + rng() % 300, static_cast<char>(rng() % 3)); break;
        case 2:
            for (std::uint32_t k = 0, n = 1 + rng() % 500; k < n; ++k) s += static_cast<char>(rng());
            break;
        default:
            if (s.size() > 1000) {
                const std::size_t back = 1 + rng() % std::min<std::size_t>(s.size() - 1, 32000);
                s += s.substr(s.size() - back, 3 + rng() % 400);
            }
        }
    }
    s.resize(150000);
    return s;
}

struct Case {
    const char* name;
    int method;
    int level;        // the speed level: search limit (4096 >> level) + 1
    bool quick;       // the upper-case form: one step of lazy matching
    bool optimal;     // the optimal parse
    bool choose;      // the method left open (optimal parse only)
    std::size_t size;
    std::uint32_t crc;
};

TEST(FixedStreams, EveryMethodAndLevelWritesTheBytesItAlwaysHas) {
    const std::string input = fixture();
    const Case cases[] = {
        {"m1 q5", 1, 5, false, false, false, 60720, 0x02E57550},
        {"m2 q5", 2, 5, false, false, false, 60730, 0x1C233C5A},
        {"m3 q5", 3, 5, false, false, false, 60546, 0x71DBCAEC},
        {"m4 q5", 4, 5, false, false, false, 60555, 0xE1540DAF},
        {"m4 q0", 4, 0, false, false, false, 60049, 0x6261D5C7},
        {"m4 q9", 4, 9, false, false, false, 64016, 0x6747B0B1},
        {"m2 Q3", 2, 3, true, false, false, 60099, 0x622816F9},
        {"m1 q+", 1, 5, false, true, false, 59505, 0xC22DBE43},
        {"m2 q+", 2, 5, false, true, false, 59566, 0x6F5EF097},
        {"m3 q+", 3, 5, false, true, false, 59309, 0x55576548},
        {"m4 q+", 4, 5, false, true, false, 59340, 0x3FB00CCD},
        {"q+ open", 4, 5, false, true, true, 59309, 0x55576548},
    };
    for (const Case& c : cases) {
        PackSettings s = settings(c.method, static_cast<std::uint16_t>((4096 >> c.level) + 1), c.quick);
        s.optimal = c.optimal;
        s.choose_method = c.choose;
        const Packed p = pack(input, s);
        ASSERT_FALSE(p.overflow) << c.name;
        EXPECT_EQ(p.bytes.size(), c.size) << c.name;
        EXPECT_EQ(crc_register(p.bytes), c.crc) << c.name;
    }
}

}  // namespace
