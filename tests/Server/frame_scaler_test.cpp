// Scaling the capture into the output frame: the picture lands in its
// rectangle, the bars are black, row order is kept, buffers are reused.
#include "Server/frame_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zev::server {
namespace {

// Colours of the four quadrants of the test capture (BGR bytes).
constexpr uint32_t kQuad[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};

// A top-down capture of w x h split into four solid quadrants.
std::vector<uint32_t> quadrants(int w, int h) {
    std::vector<uint32_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = kQuad[(y >= h / 2) * 2 + (x >= w / 2)];
    return p;
}

ImageView viewOf(std::vector<uint32_t>& p, int w, int h, bool bottomUp = false) {
    auto* d = reinterpret_cast<uint8_t*>(p.data());
    return bottomUp ? bottomUpView(d, w, h) : topDownView(d, w, h);
}

// Colour (without the unused byte) of pixel (x, y), y from the top.
uint32_t rgbAt(const ImageView& v, int x, int y) {
    uint32_t p;
    std::memcpy(&p, v.pixel(x, y), 4);
    return p & 0x00FFFFFF;
}

// True when each colour byte of a and b differs by at most 3: the scaler's
// column filter weighs 127/128, so a solid 255 comes out as 253.
bool close(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -3 || d > 3) return false;
    }
    return true;
}

// True when every pixel of the block is black (unused byte included).
bool allBlack(const ImageView& v, int x, int y, int w, int h) {
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            uint32_t p;
            std::memcpy(&p, v.pixel(col, row), 4);
            if (p != 0) return false;
        }
    return true;
}

struct ScaleCase {
    const char* name;
    int cw, ch, ow, oh;
};

TEST(FrameScaler, PictureSurvivesAndBarsAreBlack) {
    const ScaleCase cases[] = {
            {"letterbox 1440x900 to 1024x768", 1440, 900, 1024, 768},
            {"pillarbox 540x960 to 1024x768", 540, 960, 1024, 768},
            {"enlarge 800x600 to 1024x768", 800, 600, 1024, 768},
            {"odd remainder 1920x1080 to 1024x767", 1920, 1080, 1024, 767},
            {"exact fit 640x480", 640, 480, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = computeOutputGeometry(c.cw, c.ch, c.ow, c.oh);
        ASSERT_TRUE(g);
        auto capture = quadrants(c.cw, c.ch);
        // Junk where the bars go: they must come out black.
        std::vector<uint32_t> frame(size_t(c.ow) * c.oh, 0xFFABCDEF);
        const ImageView fv = viewOf(frame, c.ow, c.oh, true);
        ASSERT_TRUE(scaleIntoFrame(viewOf(capture, c.cw, c.ch), fv, *g));
        const FrameRect p = g->picture;
        EXPECT_TRUE(allBlack(fv, 0, 0, c.ow, p.y));
        EXPECT_TRUE(allBlack(fv, 0, p.y + p.height, c.ow, c.oh - p.y - p.height));
        EXPECT_TRUE(allBlack(fv, 0, p.y, p.x, p.height));
        EXPECT_TRUE(allBlack(fv, p.x + p.width, p.y, c.ow - p.x - p.width, p.height));
        // Quadrant centres and the picture's corners keep their colours.
        const int qx[2] = {p.x + p.width / 4, p.x + 3 * p.width / 4};
        const int qy[2] = {p.y + p.height / 4, p.y + 3 * p.height / 4};
        for (int q = 0; q < 4; ++q) EXPECT_PRED2(close, rgbAt(fv, qx[q % 2], qy[q / 2]), kQuad[q]) << q;
        EXPECT_PRED2(close, rgbAt(fv, p.x, p.y), kQuad[0]);
        EXPECT_PRED2(close, rgbAt(fv, p.x + p.width - 1, p.y + p.height - 1), kQuad[3]);
    }
}

TEST(FrameScaler, ExactFitCopiesAndFlipsRows) {
    auto g = computeOutputGeometry(3, 4, 3, 4);
    ASSERT_TRUE(g);
    std::vector<uint32_t> capture(12);
    for (int i = 0; i < 12; ++i) capture[size_t(i)] = 0x01000000u * i + uint32_t(i);
    std::vector<uint32_t> frame(12, 0);
    ASSERT_TRUE(scaleIntoFrame(viewOf(capture, 3, 4), viewOf(frame, 3, 4, true), *g));
    // A top-down capture published bottom-up: the last capture row comes first.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(frame[size_t(3 - y) * 3 + x], capture[size_t(y) * 3 + x]);
}

TEST(FrameScaler, CaptureRowOrderDoesNotChangeThePicture) {
    auto g = computeOutputGeometry(1440, 900, 1024, 768);
    ASSERT_TRUE(g);
    auto down = quadrants(1440, 900);
    // The same picture stored bottom-up.
    std::vector<uint32_t> up(down.size());
    for (int y = 0; y < 900; ++y) std::memcpy(&up[size_t(899 - y) * 1440], &down[size_t(y) * 1440], 1440 * 4);
    std::vector<uint32_t> a(size_t(1024) * 768), b(size_t(1024) * 768);
    ASSERT_TRUE(scaleIntoFrame(viewOf(down, 1440, 900), viewOf(a, 1024, 768, true), *g));
    ASSERT_TRUE(scaleIntoFrame(viewOf(up, 1440, 900, true), viewOf(b, 1024, 768, true), *g));
    EXPECT_TRUE(a == b);
}

TEST(FrameScaler, RefusesMismatchedViews) {
    auto g = computeOutputGeometry(1440, 900, 1024, 768);
    ASSERT_TRUE(g);
    auto capture = quadrants(1440, 899);
    std::vector<uint32_t> frame(size_t(1024) * 768, 0x12345678);
    EXPECT_FALSE(scaleIntoFrame(viewOf(capture, 1440, 899), viewOf(frame, 1024, 768), *g));
    EXPECT_EQ(frame.front(), 0x12345678u);
    auto full = quadrants(1440, 900);
    EXPECT_FALSE(scaleIntoFrame(viewOf(full, 1440, 900), viewOf(frame, 1024, 767), *g));
    EXPECT_FALSE(scaleIntoFrame(ImageView{}, viewOf(frame, 1024, 768), *g));
}

TEST(FrameScaler, WorkingFrameIsReusedUntilTheSizeChanges) {
    FrameScaler scaler;
    auto g = computeOutputGeometry(1440, 900, 1024, 768);
    ASSERT_TRUE(g);
    auto capture = quadrants(1440, 900);
    ASSERT_TRUE(scaler.scale(viewOf(capture, 1440, 900), *g));
    const uint8_t* first = scaler.frame(1024, 768);
    EXPECT_EQ(scaler.frameSize(), size_t(1024) * 768 * 4);
    ASSERT_TRUE(scaler.scale(viewOf(capture, 1440, 900), *g));
    EXPECT_EQ(scaler.frame(1024, 768), first);
    // The published layout: rows top-down, so the frame's first bytes are the
    // top bar.
    uint32_t p;
    std::memcpy(&p, first, 4);
    EXPECT_EQ(p, 0u);
    std::memcpy(&p, first + size_t(64) * 1024 * 4, 4);  // highest picture row
    EXPECT_PRED2(close, p & 0xFFFFFF, kQuad[0]);

    auto g2 = computeOutputGeometry(1440, 900, 800, 600);
    ASSERT_TRUE(scaler.scale(viewOf(capture, 1440, 900), *g2));
    EXPECT_EQ(scaler.width(), 800);
    EXPECT_EQ(scaler.frameSize(), size_t(800) * 600 * 4);
}

TEST(FrameScaler, FlipReversesRows) {
    for (int rows : {1, 2, 3, 4}) {
        std::vector<uint32_t> p(size_t(rows) * 2);
        for (size_t i = 0; i < p.size(); ++i) p[i] = uint32_t(i);
        flipImageData(2, rows, 4, reinterpret_cast<uint8_t*>(p.data()));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(p[size_t(y) * 2 + x], uint32_t((rows - 1 - y) * 2 + x)) << rows;
    }
}

TEST(FrameScaler, StretchesAFrozenPicture) {
    std::vector<uint32_t> src(4, 0x00336699), dst(12, 0);
    ASSERT_TRUE(stretchFrame(viewOf(src, 2, 2, true), viewOf(dst, 4, 3, true)));
    for (uint32_t p : dst) EXPECT_PRED2(close, p & 0xFFFFFF, 0x336699u);
    EXPECT_FALSE(stretchFrame(ImageView{}, viewOf(dst, 4, 3)));
}

}  // namespace
}  // namespace zev::server
