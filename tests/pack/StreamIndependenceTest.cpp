// Regression guard for the per-stream set-up of whole-buffer mode, which
// empties only the chain heads and window bytes the previous stream used:
// a stream must come out the same whatever was packed before it — after a
// ring-mode stream (which empties everything), after a whole-buffer stream
// of other data, and after one of longer data that left bytes behind.
#include <gtest/gtest.h>

#include <string>

#include "tests/pack/PackHelpers.h"

using namespace packtest;

namespace {
// Ends in "ABC", seen twice before with different next bytes: the last
// search meets both, and only the window bytes after the input decide
// between them. Those must read as zeros, as on a first stream, not as
// what an earlier stream left there.
std::string ends_in_a_tie() {
    std::string filler;
    for (int i = 0; i < 60; ++i) filler += static_cast<char>('a' + (i * 7) % 26);
    return "ABCq" + filler + "ABCr" + filler.substr(0, 30) + "ABC";
}
}  // namespace

TEST(StreamIndependence, WholeBufferStreamsDoNotDependOnEarlierStreams) {
    const PackSettings s = settings(4);
    const std::string ring_sized = text_like(40000, 1);  // ring mode, empties all
    const std::string inputs[] = {text_like(700, 2), text_like(20000, 3), std::string(300, 'a'),
                                  text_like(32129, 4), random_bytes(5000, 5) + text_like(5000, 6), ends_in_a_tie()};
    for (const std::string& data : inputs) {
        const Packed reference = pack(data, s);   // a Packer's first stream
        Packer packer;
        pack_with(packer, ring_sized, s);
        EXPECT_EQ(pack_with(packer, data, s).bytes, reference.bytes) << data.size() << " after a ring stream";
        for (const std::string& before : {text_like(32000, 7), std::string(31000, 'z'), std::string(31000, 'q'), text_like(90, 8)}) {
            pack_with(packer, before, s);
            const Packed again = pack_with(packer, data, s);
            EXPECT_EQ(again.bytes, reference.bytes) << data.size() << " after " << before.size();
            EXPECT_EQ(again.overflow, reference.overflow);
        }
    }
}
