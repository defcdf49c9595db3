// Proves that the optimal-parsing mode writes streams of the ordinary
// format: every method round-trips through the decoder on the usual kinds
// of input and sizes (empty of matches, tiny, runs, text, binary, noise,
// around the block capacity, the window and the segment size); the
// streams keep every limit of the format (complete codes of at most 16
// bits, blocks within the capacity, lengths and distances in range, no
// bytes after the padding); the method left open is never larger than
// method 4 and close to the smallest;
// and the mode is smaller than the ordinary parse on compressible data.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pack/PackHelpers.h"
#include "tests/pack/StreamReader.h"
#include "unpack/Unpack.h"

namespace {

using namespace packtest;

PackSettings optimal(int method, bool choose = false) {
    PackSettings s = settings(method);
    s.optimal = true;
    s.choose_method = choose;
    return s;
}

// Mixed data: text, runs, noise and long repeats reaching far back.
std::string mixed(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string noise = random_bytes(40000, seed);
    std::string s;
    while (s.size() < n) {
        switch (rng() % 5) {
        case 0: s.append(1 + rng() % 700, static_cast<char>(rng())); break;
        case 1: s += noise.substr(rng() % 20000, 1 + rng() % 3000); break;
        case 2:
            if (s.size() > 33000) s += s.substr(s.size() - 32768 - rng() % 3, 3 + rng() % 600);
            break;
        case 3: s += text_like(1 + rng() % 4000, rng()); break;
        default:
            for (int i = 0, k = 1 + static_cast<int>(rng() % 300); i < k; ++i) s += static_cast<char>(i & 0x0F);
            break;
        }
    }
    s.resize(n);
    return s;
}

// Checks one stream against the format's limits and returns its bytes.
// capacity: the encoder's. The plan keeps every block one symbol short of
// it: a block that fills the lists is one that the plan let grow past its
// capacity, which the encoder then cut where the lists were full.
void check_stream(const std::string& stream, int method, const std::string& input, std::uint32_t capacity) {
    std::vector<Block> blocks;
    ASSERT_NO_THROW(blocks = read_stream(stream, method, input.size()));
    for (const Block& b : blocks) {
        EXPECT_LT(b.symbol_count, capacity);
        for (const Token& t : b.tokens) {
            if (!t.match) continue;
            EXPECT_GE(t.length, 3u);
            EXPECT_LE(t.length, static_cast<unsigned>(max_match_of(method)));
            EXPECT_LE(t.distance, WINDOW_SIZE);
        }
    }
    EXPECT_EQ(expand(all_tokens(blocks), input.size()), input);
}

TEST(OptimalParse, EveryMethodRoundTripsWithinTheFormatLimits) {
    const std::string inputs[] = {
        "Q",
        "ab",
        "   x",                          // a match into the preset spaces
        std::string(1000, '\0'),         // a match into the preset zeros
        std::string(5000, 'r'),
        text_like(5000, 1),
        literals_only(20000, 2),         // one literal per symbol: blocks at the capacity
        literals_only(16383, 3),         // exactly one full block of literals
        literals_only(16384, 4),
        random_bytes(3000, 5),           // cannot shrink: the output limit
        mixed(32767, 6),
        mixed(32768, 7),
        mixed(32769, 8),
        mixed(200000, 9),
        mixed((1u << 19) + 1000, 10),    // past one segment
        std::string(600000, 'z'),        // runs across a segment's end
        [] {                             // one distance code: its single-symbol form
            std::string s;
            for (int i = 0; i < 4; ++i) s += "abcdefghijklmnop";
            return s;
        }(),
    };
    Packer packer;  // one packer for all: nothing may carry over between streams
    for (const std::string& input : inputs)
        for (int method = 1; method <= 4; ++method) {
            SCOPED_TRACE(testing::Message() << input.size() << " bytes, method " << method);
            Packed p = pack_with(packer, input, optimal(method));
            EXPECT_EQ(p.input_read, input.size());
            EXPECT_EQ(p.crc, crc_register(input));
            if (p.overflow) {
                EXPECT_TRUE(input.size() <= 4 || input == inputs[9]);  // tiny, or noise
                continue;
            }
            EXPECT_LE(p.bytes.size(), input.size());
            check_stream(p.bytes, method, input, packer.block_capacity());
            EXPECT_EQ(unpack_all(p.bytes, method, input.size()), input);
        }
}

TEST(OptimalParse, PreloadedInputAndAShortCapacity) {
    const std::string input = mixed(30000, 11);
    Packer packer;
    Packed p = pack_preloaded(packer, input, optimal(4));
    ASSERT_FALSE(p.overflow);
    EXPECT_EQ(unpack_all(p.bytes, 4, input.size()), input);

    // Lists of at most 5000 entries: blocks of 4863 symbols at most, also
    // where blocks joined and parsed again would pass it (mixed data over
    // several segments).
    Packer short_lists([](std::size_t entries) { return entries <= 5000 ? allocate_list(entries) : nullptr; });
    for (const std::string& short_input : {literals_only(12000, 12), mixed(150000, 17)})
        for (int method : {2, 4}) {
            Packed q = pack_with(short_lists, short_input, optimal(method));
            ASSERT_FALSE(q.overflow);
            EXPECT_EQ(short_lists.block_capacity(), 4863u);
            check_stream(q.bytes, method, short_input, 4863);
        }
}

TEST(OptimalParse, AnOpenMethodIsAboutTheSmallestOfAll) {
    const std::string inputs[] = {text_like(3000, 13), mixed(50000, 14), std::string(400, 'a') + "b"};
    for (const std::string& input : inputs) {
        Packer packer;
        MemoryInput in(input);
        MemoryOutput out;
        PackJob job;
        job.input = &in;
        job.output = &out;
        job.size = static_cast<std::uint32_t>(input.size());
        ASSERT_EQ(packer.pack(job, optimal(4, true)), PackStatus::packed);
        const int chosen = job.method_used;
        ASSERT_GE(chosen, 1);
        ASSERT_LE(chosen, 4);
        EXPECT_EQ(unpack_all(out.bytes, chosen, input.size()), input);
        // Never larger than the first choice, and within a hundredth of the
        // smallest of the methods planned each in full.
        std::size_t smallest = SIZE_MAX;
        for (int method = 1; method <= 4; ++method)
            smallest = std::min(smallest, pack(input, optimal(method)).bytes.size());
        EXPECT_LE(out.bytes.size(), pack(input, optimal(4)).bytes.size());
        EXPECT_LE(out.bytes.size(), smallest + smallest / 100);
    }
}

TEST(OptimalParse, SmallerThanTheOrdinaryParse) {
    const std::string inputs[] = {text_like(40000, 15), mixed(150000, 16)};
    for (const std::string& input : inputs)
        for (int method = 1; method <= 4; ++method) {
            const std::size_t ordinary = pack(input, settings(method, 4097)).bytes.size();
            const std::size_t best = pack(input, optimal(method)).bytes.size();
            EXPECT_LT(best, ordinary) << input.size() << " bytes, method " << method;
        }
}

}  // namespace
