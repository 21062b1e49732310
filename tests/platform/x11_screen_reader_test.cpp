// Screen read-back from a private Xvfb: known pixels drawn on the root window
// come back exactly, through shared memory and through plain GetImage.
#include "platform/linux/x11_screen_reader.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/memory/memory_screen_reader.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace {

using zev::platform::PixelRect;
using zev::test::XServer;
using Painter = zev::test::RootPainter;

// A distinct colour for every pixel of a w x h block.
std::vector<uint32_t> pattern(int w, int h) {
    std::vector<uint32_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[static_cast<size_t>(y) * w + x] =
                    uint32_t(x * 7 & 0xFF) << 16 | uint32_t(y * 5 & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
    return p;
}

// Pixel i of a BGRX buffer as 0x00RRGGBB.
uint32_t rgbAt(const std::vector<uint8_t>& buf, size_t i) {
    return uint32_t{buf[i * 4 + 2]} << 16 | uint32_t{buf[i * 4 + 1]} << 8 | buf[i * 4];
}

// Ids of the shared-memory segments this process created that still exist.
std::vector<long> ownSharedSegments() {
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // header
    std::vector<long> ids;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid;
        if (fields >> key >> id >> perms >> size >> cpid && cpid == getpid()) ids.push_back(id);
    }
    return ids;
}

class ScreenReaderOnXvfb : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenReaderOnXvfb, ReadsBackDrawnPixelsAndClipsToTheScreen) {
    const bool withShm = GetParam();
    auto x = withShm ? XServer::xvfb(320, 240, 24) : XServer::xvfb(320, 240, 24, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(x.ok()) << x.error();
    Painter painter(x.display());
    zev::platform::X11ScreenReader reader(x.display());
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.usesSharedMemory(), withShm);
    EXPECT_EQ(reader.screenRect(), (PixelRect{0, 0, 320, 240}));

    const auto pix = pattern(40, 30);
    painter.put(280, 210, 40, 30, pix);  // the bottom-right corner of the screen

    // Exact read of the painted block, twice.
    std::vector<long> segments;
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> buf(40 * 30 * 4, 0xEE);
        EXPECT_EQ(reader.read({280, 210, 40, 30}, buf.data(), 40 * 4), (PixelRect{280, 210, 40, 30}));
        for (size_t i = 0; i < pix.size(); ++i) ASSERT_EQ(rgbAt(buf, i), pix[i]) << "pixel " << i;
        if (round == 0) segments = ownSharedSegments();
    }
    EXPECT_EQ(segments.size(), withShm ? 1u : 0u);

    // An area hanging over the right and bottom edges: only the on-screen part
    // is read, at its place in the buffer; the rest stays as it was.
    std::vector<uint8_t> buf(60 * 50 * 4, 0xEE);
    EXPECT_EQ(reader.read({290, 220, 60, 50}, buf.data(), 60 * 4), (PixelRect{290, 220, 30, 20}));
    EXPECT_EQ(rgbAt(buf, 0), pix[10 * 40 + 10]);
    EXPECT_EQ(rgbAt(buf, 19 * 60 + 29), pix[29 * 40 + 39]);
    EXPECT_EQ(buf[(19 * 60 + 30) * 4], 0xEE);  // right of the screen
    EXPECT_EQ(buf[(20 * 60 + 0) * 4], 0xEE);   // below the screen

    // Over the top-left corner, stored bottom-up through a negative stride.
    painter.put(0, 0, 40, 30, pix);
    std::vector<uint8_t> up(20 * 20 * 4, 0xEE);
    uint8_t* lastRow = up.data() + 19 * 20 * 4;
    EXPECT_EQ(reader.read({-10, -10, 20, 20}, lastRow, -20 * 4), (PixelRect{0, 0, 10, 10}));
    // Area row 10 (screen row 0) lands on buffer row 19 - 10 = 9, column 10.
    EXPECT_EQ(rgbAt(up, 9 * 20 + 10), pix[0]);
    EXPECT_EQ(rgbAt(up, 0 * 20 + 19), pix[9 * 40 + 9]);
    EXPECT_EQ(up[(19 * 20) * 4], 0xEE);  // area row 0 is above the screen

    // Wholly outside: nothing is read.
    EXPECT_TRUE(reader.read({400, 0, 10, 10}, buf.data(), 40).empty());

    // Every read went through the one segment of the first read (sized for the screen).
    EXPECT_EQ(ownSharedSegments(), segments);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, ScreenReaderOnXvfb, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shm" : "GetImage"; });

TEST(ScreenReaderOnXvfb16, WidensSixteenBitPixels) {
    auto x = XServer::xvfb(64, 48, 16);
    ASSERT_TRUE(x.ok()) << x.error();
    Painter painter(x.display());
    zev::platform::X11ScreenReader reader(x.display());
    painter.fill(0, 0, 1, 1, 0xF800);  // full red in 5-6-5
    painter.fill(1, 0, 1, 1, 0x07E0);  // full green
    painter.fill(2, 0, 1, 1, 0x001F);  // full blue
    painter.fill(3, 0, 1, 1, 0x8410);  // half grey: 10000 100000 10000
    std::vector<uint8_t> buf(4 * 4);
    ASSERT_EQ(reader.read({0, 0, 4, 1}, buf.data(), 16), (PixelRect{0, 0, 4, 1}));
    EXPECT_EQ(rgbAt(buf, 0), 0xFF0000u);
    EXPECT_EQ(rgbAt(buf, 1), 0x00FF00u);
    EXPECT_EQ(rgbAt(buf, 2), 0x0000FFu);
    EXPECT_EQ(rgbAt(buf, 3), 0x848284u);
}

TEST(MemoryScreenReader, SizeAndPixelsChangeBetweenReads) {
    zev::platform::MemoryScreenReader screen(8, 4);
    screen.fill({2, 1, 3, 2}, 0x112233);
    std::vector<uint8_t> buf(8 * 4 * 4, 0xEE);
    EXPECT_EQ(screen.read({-1, 0, 8, 4}, buf.data(), 8 * 4), (PixelRect{0, 0, 7, 4}));
    EXPECT_EQ(buf[0], 0xEE);                      // column -1 is off screen
    EXPECT_EQ(rgbAt(buf, 1 * 8 + 3), 0x112233u);  // screen (2, 1) sits one column right
    EXPECT_EQ(rgbAt(buf, 1 * 8 + 2), 0u);
    screen.resize(2, 2);
    screen.setPixel(1, 1, 0xABCDEF);
    EXPECT_EQ(screen.screenRect(), (PixelRect{0, 0, 2, 2}));
    std::vector<uint8_t> small(2 * 2 * 4, 0xEE);
    EXPECT_EQ(screen.read({0, 0, 4, 4}, small.data(), 8), (PixelRect{0, 0, 2, 2}));
    EXPECT_EQ(rgbAt(small, 3), 0xABCDEFu);
    EXPECT_EQ(rgbAt(small, 0), 0u);
}

}  // namespace
