// Proves that the Packer writes exactly the system's bytes: the worked
// 200-byte streams of methods 4 and 2, streams of one single match in
// every method (both codes in the single-symbol form, lengths of 100 and
// 318 in the direct and the coded form), block boundaries at the block
// capacity (also the capacity chosen when memory is short), the counters
// and flags the caller reads afterwards, and sizes of 2 GiB and more coded
// as any other.
#include <gtest/gtest.h>

#include "pack/BlockEncoder.h"
#include "tests/pack/PackHelpers.h"
#include "tests/pack/StreamReader.h"
#include "tests/support/FatalError.h"

namespace {

using namespace packtest;

std::string ab_times_100() {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "ab";
    return s;
}

TEST(PackStream, WorkedExamplesOfTwoHundredBytes) {
    struct Case {
        int method;
        std::string bytes;
    };
    const Case cases[] = {
        {4, std::string("\x00\x0C\xA0\x11\x28\xDA\x6F\x3F\xA4\xC0\x19\x8C", 12)},
        {2, std::string("\x00\x0C\xA0\x11\x2E\x12\x6F\x3F\xFF\x99\x80\x33\x80", 13)},
    };
    const std::string input = ab_times_100();
    for (const Case& c : cases) {
        Packed p = pack(input, settings(c.method));
        EXPECT_FALSE(p.overflow);
        EXPECT_EQ(p.bytes, c.bytes) << "method " << c.method;
        EXPECT_EQ(p.input_read, 200u);
        EXPECT_EQ(p.crc, crc_register(input));
        EXPECT_EQ(all_tokens(read_stream(p.bytes, c.method, 200)),
                  (std::vector<Token>{lit('a'), lit('b'), mat(198, 2)}));
    }
}

TEST(PackStream, SingleMatchBlockUsesSingleSymbolForms) {
    // n spaces are one match at distance 1 over the preset spaces: the
    // block is N = 1, a pre-code of symbol 0 and a literal/length code of
    // one symbol (5, 5 and 9 zero bits, then the symbol), a distance code
    // of symbol 0 (5 and 5 zero bits), then only the extra bits.
    struct Case {
        int method;
        std::size_t spaces;
        unsigned symbol;
        unsigned extra_bits, extra;
    };
    const Case cases[] = {
        {4, 100, 278, 4, 1}, {3, 100, 278, 4, 1}, {2, 100, 353, 0, 0}, {1, 100, 353, 0, 0},
        {1, 318, 509, 1, 1}, {2, 318, 509, 1, 1}, {3, 318, 284, 6, 59}, {4, 318, 284, 6, 59},
    };
    for (const Case& c : cases) {
        Packed p = pack(std::string(c.spaces, ' '), settings(c.method));
        EXPECT_FALSE(p.overflow);
        EXPECT_EQ(p.bytes, compose({{14, 1}, {5, 0}, {5, 0}, {9, 0}, {9, c.symbol}, {5, 0}, {5, 0},
                                    {c.extra_bits, c.extra}}))
            << "method " << c.method << ", " << c.spaces << " spaces";
    }
}

TEST(PackStream, BlocksHoldTheCapacityInSymbols) {
    struct Case {
        int method;
        std::size_t size;
        std::vector<unsigned> blocks;
    };
    const Case cases[] = {
        {4, 16383, {16383}},
        {4, 16384, {16383, 1}},
        {2, 16384, {16383, 1}},
        {1, 40000, {16383, 16383, 7234}},
    };
    for (const Case& c : cases) {
        const std::string input = literals_only(c.size, 5);
        Packed p = pack(input, settings(c.method));
        ASSERT_FALSE(p.overflow);
        std::vector<Block> blocks = read_stream(p.bytes, c.method, input.size());
        std::vector<unsigned> counts;
        for (const Block& b : blocks) counts.push_back(b.symbol_count);
        EXPECT_EQ(counts, c.blocks) << "method " << c.method << ", size " << c.size;
        EXPECT_EQ(expand(all_tokens(blocks), input.size()), input);
        // A block of one literal has both codes in the single-symbol form
        // and no match, so its distance code is symbol 0.
        if (c.blocks.back() == 1) {
            EXPECT_TRUE(blocks.back().litlen_single);
            EXPECT_TRUE(blocks.back().distance_single);
        }
    }
}

std::uint16_t* at_most_5000(std::size_t entries) { return entries <= 5000 ? allocate_list(entries) : nullptr; }
std::uint16_t* never(std::size_t) { return nullptr; }

TEST(ShortMemory, CapacityDropsInStepsOf256) {
    Packer packer(at_most_5000);
    const std::string input = literals_only(12000, 9);
    for (int method : {2, 4}) {
        Packed p = pack_with(packer, input, settings(method));
        EXPECT_EQ(packer.block_capacity(), 4863u);
        ASSERT_FALSE(p.overflow);
        std::vector<Block> blocks = read_stream(p.bytes, method, input.size());
        std::vector<unsigned> counts;
        for (const Block& b : blocks) counts.push_back(b.symbol_count);
        EXPECT_EQ(counts, (std::vector<unsigned>{4863, 4863, 2274}));
        EXPECT_EQ(expand(all_tokens(blocks), input.size()), input);
    }
}

TEST(ShortMemory, NoListsAtAllIsOutOfMemory) {
    Packer packer(never);
    MemoryInput in(std::string("some input"));
    MemoryOutput out;
    PackJob job;
    job.input = &in;
    job.output = &out;
    job.size = 10;
    EXPECT_EQ(packer.pack(job, settings(4)), PackStatus::out_of_memory);
    EXPECT_EQ(in.tell(), 0u);   // nothing was read or written
    EXPECT_TRUE(out.bytes.empty());
}

TEST(PackStream, OutputLimitSetsOverflow) {
    struct Case {
        std::string input;
        int method;
    };
    const Case cases[] = {
        {random_bytes(50000, 1), 4}, {random_bytes(50000, 2), 1}, {random_bytes(3000, 3), 4},
        {random_bytes(3000, 4), 2},  {"x", 4},                    {"x", 1},
    };
    for (const Case& c : cases) {
        Packed p = pack(c.input, settings(c.method));
        EXPECT_TRUE(p.overflow) << c.input.size() << " bytes, method " << c.method;
        EXPECT_LE(p.bytes.size(), p.input_read);
        // The input is still read to its end and checked into the CRC.
        EXPECT_EQ(p.input_read, c.input.size());
        EXPECT_EQ(p.crc, crc_register(c.input));
    }
}

TEST(PackStream, ReadsNoMoreThanTheAnnouncedSize) {
    // A source that grew after its size was taken: the entry holds the
    // announced bytes only, and its stream codes exactly those.
    const std::string grown = text_like(70000, 3);
    for (std::uint32_t size : {1000u, 32129u, 40000u}) {
        for (int method : {1, 4}) {
            Packed p = pack(grown, settings(method), true, size);
            ASSERT_FALSE(p.overflow);
            EXPECT_EQ(p.input_read, size);
            EXPECT_EQ(p.crc, crc_register(grown.substr(0, size)));
            EXPECT_EQ(expand(all_tokens(read_stream(p.bytes, method, size)), size), grown.substr(0, size));
        }
    }
}

// Asks for the stop once the job has read limit bytes.
struct StopAfter final : PackEvents {
    const PackJob* job = nullptr;
    std::uint32_t limit = 0;
    bool stop_requested() override { return job->input_read >= limit; }
};

TEST(PackStream, SizesOf2GiBAndMoreAreCodedAsAnyOther) {
    // A file of 2 GiB or more once left its count of bytes to code below
    // zero: the parse coded nothing, so its entry held the first read's
    // size and an empty stream. Here a stop ends the job after 100000
    // bytes, which must all have been read and the stream must code them.
    const std::string input = text_like(150000, 7);
    for (const std::uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
        MemoryInput in(input);
        MemoryOutput out;
        PackJob job;
        StopAfter stop;
        stop.job = &job;
        stop.limit = 100000;
        job.input = &in;
        job.output = &out;
        job.size = size;
        job.events = &stop;
        Packer packer;
        ASSERT_EQ(packer.pack(job, settings(4)), PackStatus::packed) << size;
        EXPECT_GE(job.input_read, stop.limit) << size;
        std::size_t coded = 0;
        for (const Token& t : all_tokens(read_stream(out.bytes, 4, stop.limit - 600))) coded += t.match ? t.length : 1;
        EXPECT_GT(coded, stop.limit - 600) << size;
        EXPECT_EQ(expand(all_tokens(read_stream(out.bytes, 4, coded)), coded), input.substr(0, coded)) << size;
    }
}

TEST(PackStream, PreloadedInputPacksLikeAFile) {
    const std::string inputs[] = {text_like(8192, 4), ab_times_100(), std::string(700, 'z')};
    for (const std::string& input : inputs) {
        for (int method = 1; method <= 4; ++method) {
            Packed file = pack(input, settings(method, 64));
            // Stale bytes of an earlier stream after the data must not
            // change the stream.
            Packer packer;
            pack_with(packer, std::string(40000, '\x5A'), settings(method, 64));
            Packed pre = pack_preloaded(packer, input, settings(method, 64));
            EXPECT_EQ(pre.bytes, file.bytes) << "method " << method;
            EXPECT_EQ(pre.overflow, file.overflow);
            EXPECT_EQ(pre.input_read, input.size());
            EXPECT_EQ(pre.crc, CRC_INITIAL);  // the caller checks preloaded data itself
        }
    }
}

}  // namespace
