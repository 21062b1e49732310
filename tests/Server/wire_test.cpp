// The big-endian writer and reader: fields in network order, and room (or
// length) checked before every field, never a partial write.
#include <gtest/gtest.h>

#include <vector>

#include "Server/encoder.h"
#include "Server/wire.h"

namespace zev::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Wire, FieldsAndRectangleHeaderInNetworkOrder) {
    Bytes out;
    server::WireWriter w(out);
    w.u8(0);
    w.u16(0x1234);
    w.u32(0xA1B2C3D4u);
    w.rectHeader(1, 2, 640, 480, -224);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(out,
              (Bytes{0, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0, 1, 0, 2, 2, 0x80, 1, 0xE0, 0xFF, 0xFF, 0xFF, 0x20}));
    server::WireReader r(out.data(), out.size());
    EXPECT_EQ(r.u8(), 0);
    EXPECT_EQ(r.u16(), 0x1234u);
    EXPECT_EQ(r.u32(), 0xA1B2C3D4u);
    r.skip(8);
    EXPECT_EQ(r.s32(), -224);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 0);  // past the end: nothing read
    EXPECT_FALSE(r.ok());
}

TEST(Wire, FixedBlockRefusesWhatDoesNotFitAndStaysFailed) {
    uint8_t block[14];
    std::fill(std::begin(block), std::end(block), 0xAA);
    server::WireWriter w(block, sizeof block, 4);
    EXPECT_FALSE(w.rectHeader(0, 0, 1, 1, 0));  // 4 + 12 > 14: nothing of it written
    EXPECT_EQ(w.fill(), 4u);
    EXPECT_FALSE(w.u8(1));  // failed once, failed for good
    EXPECT_FALSE(w.ok());
    for (uint8_t b : block) EXPECT_EQ(b, 0xAA);
}

// The update buffer flushes to make room, patches the update's rectangle
// count while its header is still in the buffer, and refuses afterwards.
TEST(Wire, UpdateBufferFlushesAndCountsRectangles) {
    std::vector<uint8_t> buffer(4 + 12 + 6, 0);
    int fill = 0;
    Bytes sent;
    auto flush = [&] {
        sent.insert(sent.end(), buffer.begin(), buffer.begin() + fill);
        fill = 0;
    };
    server::UpdateBuffer update(buffer, fill, flush, true);
    server::WireWriter head(buffer.data(), buffer.size());
    head.u8(0);
    head.u8(0);
    head.u16(1);
    fill = 4;
    EXPECT_TRUE(update.rectHeader(0, 0, 2, 1, 0));
    EXPECT_TRUE(update.addRects(2));
    EXPECT_EQ(buffer[3], 3);
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(update.append(pixels, sizeof pixels));  // 6 fit, then a flush
    EXPECT_EQ(sent.size(), buffer.size());
    EXPECT_EQ(fill, 2);
    EXPECT_FALSE(update.addRects(1));  // the header went out with the flush
    EXPECT_FALSE(update.ensure(buffer.size() + 1));
}

}  // namespace
}  // namespace zev::test
