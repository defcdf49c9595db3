// Proves the bit writer's packing (most significant bit first, fields of
// 0 to 16 bits across byte boundaries, zero padding) and its output limit:
// a byte is written only while fewer bytes than the input read so far have
// been written, otherwise it is dropped and the writer reports overflow.
#include <gtest/gtest.h>

#include "pack/BitWriter.h"
#include "tests/support/MemoryStreams.h"

namespace {

struct Writer {
    MemoryOutput out;
    PackJob job;
    BitWriter w;
    explicit Writer(std::uint32_t input_read) {
        job.output = &out;
        job.input_read = input_read;
        w.writer_init(job);
    }
    std::string finish() {
        w.pad_to_byte();
        w.flush_output();
        return out.bytes;
    }
};

TEST(BitWriter, PacksFieldsMostSignificantBitFirst) {
    struct Case {
        std::vector<std::pair<unsigned, std::uint32_t>> fields;
        std::string bytes;
    };
    const Case cases[] = {
        {{{16, 0xBEEF}}, "\xBE\xEF"},                          // on a byte boundary: high byte first
        {{{3, 5}}, "\xA0"},                                    // 101 and five padding zeros
        {{{3, 5}, {0, 0}, {5, 0x1F}}, "\xBF"},                 // a 0-bit field appends nothing
        {{{1, 1}, {16, 0xFFFF}, {7, 0}}, "\xFF\xFF\x80"},      // a 16-bit field spanning three bytes
        {{{4, 0xA}, {12, 0xBCD}, {16, 0x1234}, {2, 3}}, "\xAB\xCD\x12\x34\xC0"},
        {{{8, 0x12}}, "\x12"},                                 // ends on a boundary: no padding byte
        {{}, ""},
    };
    for (const Case& c : cases) {
        Writer w(1000);
        for (auto [n, v] : c.fields) w.w.put_bits(n, v);
        EXPECT_EQ(w.finish(), c.bytes);
        EXPECT_EQ(w.job.bytes_written, c.bytes.size());
        EXPECT_FALSE(w.w.overflowed());
    }
}

TEST(BitWriter, LongRunOfFieldsSurvivesTheOutputBuffer) {
    // More bytes than the internal buffer holds, in odd-sized fields.
    Writer w(1u << 20);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        w.w.put_bits(3, 0b101);
        w.w.put_bits(13, 0x1A5A);  // 101 + 1101001011010 = 0xBA5A
        expected += "\xBA\x5A";
    }
    EXPECT_EQ(w.finish(), expected);
    EXPECT_EQ(w.job.bytes_written, expected.size());
}

TEST(BitWriter, DropsTheByteThatWouldOutgrowTheInput) {
    struct Case {
        std::uint32_t input_read, already_written;
        bool overflow;
    };
    const Case cases[] = {{10, 10, true}, {10, 9, false}, {0, 0, true}, {1, 0, false}};
    for (const Case& c : cases) {
        Writer w(c.input_read);
        w.job.bytes_written = c.already_written;
        w.w.put_bits(8, 0x5A);
        w.w.emit_completed_bytes();
        w.w.flush_output();
        EXPECT_EQ(w.w.overflowed(), c.overflow) << c.input_read << " " << c.already_written;
        EXPECT_EQ(w.out.bytes, c.overflow ? "" : "Z");
        EXPECT_EQ(w.job.bytes_written, c.already_written + (c.overflow ? 0 : 1));
    }
}

TEST(BitWriter, StreamNeverOutgrowsTheInputRead) {
    // 40 bits against an input of 3 bytes: three bytes pass, the rest drop.
    Writer w(3);
    for (int i = 0; i < 5; ++i) w.w.put_bits(8, 0x41 + static_cast<std::uint32_t>(i));
    EXPECT_EQ(w.finish(), "ABC");
    EXPECT_TRUE(w.w.overflowed());
    EXPECT_EQ(w.job.bytes_written, 3u);
}

}  // namespace
