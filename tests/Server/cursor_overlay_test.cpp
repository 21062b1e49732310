// Cursor overlay: alpha threshold and blend over white, hot spot placement,
// clipping at the picture's edges and a picture smaller than the capture.
#include "Server/cursor_overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zev::server {
namespace {

constexpr uint32_t kBackground = 0x11223344;  // bytes 44 33 22 11
constexpr uint32_t kGuard = 0xDEADBEEF;

// A picture of width x height inside a larger buffer with a guard border of
// `margin` pixels, so writes outside the picture are caught.
struct Canvas {
    int width, height, margin;
    std::vector<uint32_t> pixels;
    bool bottomUp;

    Canvas(int w, int h, bool bottomUpRows = false, int m = 4)
        : width(w), height(h), margin(m), bottomUp(bottomUpRows) {
        pixels.assign(size_t(w + 2 * m) * (h + 2 * m), kGuard);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = kBackground;
    }
    int rowPixels() const { return width + 2 * margin; }
    // Storage row of picture row y (counted from the top).
    int storageRow(int y) const { return bottomUp ? height - 1 - y : y; }
    uint32_t& at(int x, int y) { return pixels[size_t(storageRow(y) + margin) * rowPixels() + margin + x]; }
    ImageView view() {
        auto* base = reinterpret_cast<uint8_t*>(pixels.data());
        const ptrdiff_t stride = ptrdiff_t(rowPixels()) * 4;
        uint8_t* first = base + (margin * stride) + margin * 4;
        if (!bottomUp) return {first, stride, width, height};
        return {first + (height - 1) * stride, -stride, width, height};
    }
    // Number of pixels that differ from the background inside the picture.
    int painted() {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += at(x, y) != kBackground;
        return n;
    }
    // True when no guard pixel was written.
    bool guardIntact() const {
        int guards = 0;
        for (uint32_t p : pixels) guards += p == kGuard;
        return guards == int(pixels.size()) - width * height;
    }
};

// A w x h cursor whose pixel (i, j) is opaque with colour 0xFF00jjii.
std::vector<uint32_t> numberedCursor(int w, int h) {
    std::vector<uint32_t> p(size_t(w) * h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) p[size_t(j) * w + i] = 0xFF000000u | uint32_t(j) << 8 | uint32_t(i);
    return p;
}

TEST(CursorOverlay, AlphaThresholdAndBlendOverWhite) {
    struct Case {
        uint32_t argb;
        bool painted;
        uint32_t expect;
    };
    const Case cases[] = {
            {0x00102030, false, 0},          // fully transparent
            {0x60102030, false, 0},          // alpha 96: see-through
            {0x61102030, true, 0x61A4AAB0},  // alpha 97: 158 + c*97/255
            {0x80102030, true, 0x80878F97},  // alpha 128: 127 + c*128/255
            {0x80FFFFFF, true, 0x80FFFFFF},  // white stays white
            {0xFF102030, true, 0xFF102030},  // opaque: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.argb);
        CursorOverlay overlay;
        overlay.rfbIsCursorChange(2, 3, 7);
        const uint32_t px = c.argb;
        overlay.loadCurrentCursorData({&px, 1}, 1, 1, 0, 0, 7);
        Canvas canvas(6, 6);
        overlay.paint(canvas.view(), 0, 0);
        EXPECT_EQ(canvas.at(2, 3), c.painted ? c.expect : kBackground);
        EXPECT_EQ(canvas.painted(), c.painted ? 1 : 0);
    }
}

TEST(CursorOverlay, HotSpotLandsOnThePointer) {
    CursorOverlay overlay;
    overlay.rfbIsCursorChange(10, 20, 1);
    const auto img = numberedCursor(3, 3);
    overlay.loadCurrentCursorData(img, 3, 3, 1, 2, 1);
    // The picture shows root (5, 10) at its top-left pixel.
    Canvas canvas(16, 16);
    overlay.paint(canvas.view(), 5, 10);
    // Pointer at picture (5, 10); image pixel (0, 0) at (4, 8), all 9 painted.
    EXPECT_EQ(canvas.at(4, 8), 0xFF000000u);
    EXPECT_EQ(canvas.at(5, 10), 0xFF000201u);  // the hot spot pixel
    EXPECT_EQ(canvas.at(6, 10), 0xFF000202u);
    EXPECT_EQ(canvas.painted(), 9);
    EXPECT_TRUE(canvas.guardIntact());
}

TEST(CursorOverlay, ClipsAtEveryEdge) {
    struct Case {
        const char* name;
        int px, py, painted;
        uint32_t at00;
    };
    // 4x4 cursor, hot spot (1, 1), 8x6 picture at the root origin.
    const Case cases[] = {
            {"top-left corner", 0, 0, 9, 0xFF000101u},
            {"right edge", 7, 3, 8, 0xFF000000u},
            {"bottom edge", 3, 5, 8, 0xFF000000u},
            {"bottom-right corner", 7, 5, 4, 0xFF000000u},
            {"far outside", 40, 40, 0, 0},
            {"far left and above", -10, -10, 0, 0},
    };
    for (bool bottomUp : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (bottomUp ? " bottom-up" : " top-down"));
            CursorOverlay overlay;
            overlay.rfbIsCursorChange(c.px, c.py, 3);
            const auto img = numberedCursor(4, 4);
            overlay.loadCurrentCursorData(img, 4, 4, 1, 1, 3);
            Canvas canvas(8, 6, bottomUp);
            overlay.paint(canvas.view(), 0, 0);
            EXPECT_EQ(canvas.painted(), c.painted);
            EXPECT_TRUE(canvas.guardIntact());
            if (c.painted) {
                EXPECT_EQ(canvas.at(std::max(0, c.px - 1), std::max(0, c.py - 1)), c.at00);
            }
        }
    }
}

TEST(CursorOverlay, PicturesSmallerThanTheCaptureAreNeverOverrun) {
    // A snapshot of the 5x4 area at root (100, 200): the pointer near its
    // corner paints only what falls inside, wherever the image lies.
    CursorOverlay overlay;
    const auto img = numberedCursor(32, 32);
    overlay.rfbIsCursorChange(103, 202, 9);
    overlay.loadCurrentCursorData(img, 32, 32, 0, 0, 9);
    Canvas snapshot(5, 4);
    overlay.paint(snapshot.view(), 100, 200);
    EXPECT_EQ(snapshot.painted(), 2 * 2);
    EXPECT_EQ(snapshot.at(3, 2), 0xFF000000u);
    EXPECT_TRUE(snapshot.guardIntact());

    // Pointer far from the area (the whole display is much larger).
    overlay.rfbIsCursorChange(1900, 1000, 9);
    Canvas other(5, 4);
    overlay.paint(other.view(), 100, 200);
    EXPECT_EQ(other.painted(), 0);
    EXPECT_TRUE(other.guardIntact());
}

TEST(CursorOverlay, BottomUpPicturePaintsTheSameScreenPlace) {
    CursorOverlay overlay;
    overlay.rfbIsCursorChange(1, 1, 5);
    const auto img = numberedCursor(2, 2);
    overlay.loadCurrentCursorData(img, 2, 2, 0, 0, 5);
    Canvas down(4, 4, false), up(4, 4, true);
    overlay.paint(down.view(), 0, 0);
    overlay.paint(up.view(), 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(down.at(x, y), up.at(x, y)) << x << "," << y;
    // In storage the bottom-up picture's top row is its last row.
    EXPECT_EQ(up.pixels[size_t(up.margin + 2) * up.rowPixels() + up.margin + 1], 0xFF000000u);
}

TEST(CursorOverlay, SerialDrivesImageFetches) {
    CursorOverlay overlay;
    EXPECT_FALSE(overlay.needsImage());
    EXPECT_TRUE(overlay.rfbIsCursorChange(0, 0, 1));  // first look
    EXPECT_TRUE(overlay.needsImage());
    const auto img = numberedCursor(2, 2);
    overlay.loadCurrentCursorData(img, 2, 2, 0, 0, 1);
    EXPECT_FALSE(overlay.needsImage());
    EXPECT_FALSE(overlay.rfbIsCursorChange(0, 0, 1));  // nothing changed
    EXPECT_TRUE(overlay.rfbIsCursorChange(5, 0, 1));   // moved
    EXPECT_FALSE(overlay.needsImage());
    EXPECT_TRUE(overlay.rfbIsCursorChange(5, 0, 2));  // new shape
    EXPECT_TRUE(overlay.needsImage());
    // A failed fetch: no image until the serial changes again.
    overlay.forgetImage(2);
    EXPECT_FALSE(overlay.needsImage());
    EXPECT_FALSE(overlay.hasImage());
    Canvas canvas(8, 8);
    overlay.paint(canvas.view(), 0, 0);
    EXPECT_EQ(canvas.painted(), 0);
}

TEST(CursorOverlay, MalformedImagesAreRefused) {
    struct Case {
        const char* name;
        size_t pixels;
        int w, h;
    };
    const Case cases[] = {
            {"too few pixels", 3, 2, 2},
            {"zero width", 4, 0, 2},
            {"negative height", 4, 2, -2},
            {"oversized", 4, 5000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CursorOverlay overlay;
        overlay.rfbIsCursorChange(1, 1, 4);
        std::vector<uint32_t> img(c.pixels, 0xFFFFFFFF);
        overlay.loadCurrentCursorData(img, c.w, c.h, 0, 0, 4);
        EXPECT_FALSE(overlay.hasImage());
        Canvas canvas(4, 4);
        overlay.paint(canvas.view(), 0, 0);
        EXPECT_EQ(canvas.painted(), 0);
        EXPECT_TRUE(canvas.guardIntact());
    }
}

}  // namespace
}  // namespace zev::server
