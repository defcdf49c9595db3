// Proves that a user break ends a ring-mode parse at the next refill: the
// stream then codes less than the input, and the caller, which polls the
// break, ends the run. Runs in a child process so the break stays there.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "console/Break.h"
#include "tests/pack/PackHelpers.h"
#include "tests/pack/StreamReader.h"

namespace {

using namespace packtest;

void pack_after_break() {
    install_break_handler();
    std::raise(SIGINT);
    const std::string input = text_like(100000, 6);
    Packed p = pack(input, settings(2));
    // Only the first read and one refill took place.
    const bool stopped = !p.overflow && p.input_read == 32130 + 256;
    // The stream codes what lay before the refill point, and nothing after.
    std::size_t coded = 0;
    for (const Token& t : all_tokens(read_stream(p.bytes, 2, 32130 - 600))) coded += t.match ? t.length : 1;
    std::exit(stopped && coded < 32130 ? 0 : 1);
}

TEST(BreakDeathTest, BreakEndsTheRingParseAtTheNextRefill) {
    EXPECT_EXIT(pack_after_break(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
