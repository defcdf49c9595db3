// Proves that a stop requested through the packer's events ends a
// ring-mode parse at the next refill: the stream then codes less than the
// input, and only what was read before the refill point.
#include <gtest/gtest.h>

#include "tests/pack/PackHelpers.h"
#include "tests/pack/StreamReader.h"

namespace {

using namespace packtest;

struct StopAtOnce final : PackEvents {
    int polls = 0;
    bool stop_requested() override {
        ++polls;
        return true;
    }
};

TEST(Stop, AStopRequestEndsTheRingParseAtTheNextRefill) {
    const std::string input = text_like(100000, 6);
    MemoryInput in(input);
    MemoryOutput out;
    StopAtOnce stop;
    PackJob job;
    job.input = &in;
    job.output = &out;
    job.size = static_cast<std::uint32_t>(input.size());
    job.events = &stop;
    Packer packer;
    ASSERT_EQ(packer.pack(job, settings(2)), PackStatus::packed);
    // Only the first read and one refill took place.
    EXPECT_EQ(stop.polls, 1);
    EXPECT_EQ(job.input_read, 32130u + 256u);
    // The stream codes what lay before the refill point, and nothing after.
    std::size_t coded = 0;
    for (const Token& t : all_tokens(read_stream(out.bytes, 2, 32130 - 600))) coded += t.match ? t.length : 1;
    EXPECT_LT(coded, 32130u);
    EXPECT_EQ(expand(all_tokens(read_stream(out.bytes, 2, coded)), coded), input.substr(0, coded));
}

}  // namespace
