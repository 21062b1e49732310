// Reassembly of received bytes into messages.
#include <gtest/gtest.h>

#include "controller/control_connection.h"

namespace zev::controller {
namespace {

using Bodies = std::vector<std::string>;

TEST(MessageAssembler, CutsAtEndMarksAcrossReads) {
    MessageAssembler a;
    EXPECT_EQ(a.feed("107\n\x1A", 5), Bodies{});
    EXPECT_EQ(a.pending(), 5u);
    // The end mark split over two reads; a second message merged into the same read.
    const std::string rest = "\n999\n\x1A\n600\nOK";
    EXPECT_EQ(a.feed(rest.data(), rest.size()), (Bodies{"107\n", "999\n"}));
    EXPECT_EQ(a.pending(), 6u);
    // A 0x1A not followed by "\n" is an ordinary byte.
    const std::string end =
            "\x1A"
            "x\n\x1A\n";
    EXPECT_EQ(a.feed(end.data(), end.size()), (Bodies{"600\nOK\x1Ax\n"}));
    EXPECT_EQ(a.pending(), 0u);
}

TEST(MessageAssembler, OverlongMessageIsDroppedUpToNextEndMark) {
    MessageAssembler a;
    const std::string big = "107\n" + std::string(MessageAssembler::kCapacity, 'a');
    EXPECT_EQ(a.feed(big.data(), big.size()), Bodies{});
    EXPECT_EQ(a.dropped(), 1u);
    EXPECT_LT(a.pending(), 2u);
    // More of the same message is skipped too.
    const std::string more(3000, 'b');
    EXPECT_EQ(a.feed(more.data(), more.size()), Bodies{});
    const std::string tail = "tail\x1A\n107\n\x1A\n";
    EXPECT_EQ(a.feed(tail.data(), tail.size()), (Bodies{"107\n"}));
    EXPECT_EQ(a.dropped(), 1u);
}

TEST(MessageAssembler, EndMarkSplitAtTheOverflowEdgeStillEndsTheDroppedMessage) {
    MessageAssembler a;
    std::string big(MessageAssembler::kCapacity - 1, 'a');
    big += '\x1A';
    EXPECT_EQ(a.feed(big.data(), big.size()), Bodies{});
    const std::string rest = "\n107\n\x1A\n";
    EXPECT_EQ(a.feed(rest.data(), rest.size()), (Bodies{"107\n"}));
}

}  // namespace
}  // namespace zev::controller
