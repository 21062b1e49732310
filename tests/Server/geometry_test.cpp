// Output geometry: capture-area choice, uniform scale with black bars, the
// block grid of marked rectangles and the quarter-mode output frame.
#include "Server/geometry.h"

#include <gtest/gtest.h>

namespace zev::server {
namespace {

struct ScaleCase {
    const char* name;
    int cw, ch, ow, oh;
    bool resize;
    float scale;
    FrameRect picture;
};

TEST(OutputGeometry, UniformScaleAndBars) {
    const ScaleCase cases[] = {
            // Letterbox: 64 black rows above and below.
            {"1440x900 into 1024x768", 1440, 900, 1024, 768, true, 1.40625f, {0, 64, 1024, 640}},
            // Enlarged to fill the frame exactly.
            {"800x600 into 1024x768", 800, 600, 1024, 768, true, 0.78125f, {0, 0, 1024, 768}},
            // Pillarbox: portrait capture, bars left and right.
            {"1080x1920 into 1024x768", 1080, 1920, 1024, 768, true, 2.5f, {296, 0, 432, 768}},
            // Odd remainder of 191 rows: the extra row goes above the picture.
            {"1920x1080 into 1024x767", 1920, 1080, 1024, 767, true, 1.875f, {0, 96, 1024, 576}},
            // Odd remainder of 101 columns: the extra column goes to the right.
            {"900x1000 into 1001x1000", 900, 1000, 1001, 1000, true, 1.0f, {50, 0, 900, 1000}},
            // Exact fit: nothing is scaled.
            {"1024x768 into 1024x768", 1024, 768, 1024, 768, false, 1.0f, {0, 0, 1024, 768}},
            // Same aspect, smaller: fills the frame.
            {"1920x1080 into 1280x720", 1920, 1080, 1280, 720, true, 1.5f, {0, 0, 1280, 720}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = computeOutputGeometry(c.cw, c.ch, c.ow, c.oh);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->isNeedReSize, c.resize);
        EXPECT_FLOAT_EQ(g->scale_to_wrate, c.scale);
        EXPECT_FLOAT_EQ(g->scale_to_hrate, c.scale);
        EXPECT_FLOAT_EQ(g->scale_back_wrate, 1.0f / c.scale);
        EXPECT_EQ(g->picture, c.picture);
        EXPECT_EQ(g->frameWidth, c.ow);
        EXPECT_EQ(g->frameHeight, c.oh);
        EXPECT_EQ(g->captureWidth, c.cw);
        EXPECT_EQ(g->captureHeight, c.ch);
        // Bars on the two sides differ by at most the one remainder pixel.
        const int top = c.picture.y, bottom = c.oh - c.picture.y - c.picture.height;
        const int left = c.picture.x, right = c.ow - c.picture.x - c.picture.width;
        EXPECT_TRUE(top == bottom || top == bottom + 1);
        EXPECT_TRUE(right == left || right == left + 1);
    }
}

TEST(OutputGeometry, BlockGridAndRates) {
    const auto g = computeOutputGeometry(1440, 900, 1024, 768);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->block_width, 256);
    EXPECT_EQ(g->block_height, 192);
    EXPECT_FLOAT_EQ(g->scale_to_wNonUniformRate, 1440.0f / 1024);
    EXPECT_FLOAT_EQ(g->scale_to_hNonUniformRate, 900.0f / 768);

    // Without scaling the grid of the previous geometry is kept, unused.
    const auto same = computeOutputGeometry(1024, 768, 1024, 768, &*g);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->isNeedReSize);
    EXPECT_EQ(same->block_width, 256);
    EXPECT_EQ(same->block_height, 192);
    EXPECT_FLOAT_EQ(same->scale_back_wrate, 1.0f);
}

TEST(OutputGeometry, RefusesEmptySizes) {
    EXPECT_FALSE(computeOutputGeometry(0, 900, 1024, 768));
    EXPECT_FALSE(computeOutputGeometry(1440, 0, 1024, 768));
    EXPECT_FALSE(computeOutputGeometry(1440, 900, 0, 768));
    EXPECT_FALSE(computeOutputGeometry(1440, 900, 1024, -1));
}

TEST(OutputGeometry, GcdAndRates) {
    EXPECT_EQ(gcd(1024, 768), 256);
    EXPECT_EQ(gcd(1440, 900), 180);
    EXPECT_EQ(gcd(256, 180), 4);
    EXPECT_EQ(gcd(7, 7), 7);
    EXPECT_EQ(gcd(1, 1920), 1);
    EXPECT_EQ(gcd(5, 0), 5);
    float w = 0, h = 0;
    getScaleRate(w, h, 1440, 900, 1024, 768, false);
    EXPECT_FLOAT_EQ(w, 1.40625f);
    EXPECT_FLOAT_EQ(h, 1.171875f);
    getScaleRate(w, h, 1440, 900, 1024, 768, true);
    EXPECT_FLOAT_EQ(w, 1.40625f);
    EXPECT_FLOAT_EQ(h, 1.40625f);
}

TEST(OutputGeometry, QuarterModeHalvesTheProjector) {
    struct Case {
        int mode, pw, ph, w, h;
    };
    const Case cases[] = {
            {0, 1280, 800, 1280, 800}, {1, 1280, 800, 640, 400}, {2, 1024, 768, 512, 384},
            {3, 1025, 769, 512, 384},  {4, 800, 600, 400, 300},  {5, 800, 600, 800, 600},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        outputFrameForMode(c.mode, c.pw, c.ph, w, h);
        EXPECT_EQ(w, c.w) << "mode " << c.mode;
        EXPECT_EQ(h, c.h) << "mode " << c.mode;
    }
}

TEST(RefreshCallback, MarksWholeCellsOfTheOutputFrame) {
    const auto g = computeOutputGeometry(1440, 900, 1024, 768);
    ASSERT_TRUE(g);
    struct Case {
        CaptureRect r;
        std::optional<FrameBox> box;
    };
    const Case cases[] = {
            {{0, 0, 1440, 900}, FrameBox{0, 0, 1024, 768}},      // the capture thread's whole mark
            {{0, 0, 1, 1}, FrameBox{0, 0, 256, 192}},            // one cell, plus the far-edge cell rule
            {{1439, 899, 1, 1}, FrameBox{768, 576, 1024, 768}},  // the last cell, clamped to the frame
            {{400, 300, 10, 10}, FrameBox{256, 192, 512, 384}},
            {{400, 300, 0, 10}, FrameBox{256, 192, 512, 384}},  // the extra cell makes it non-empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refreshCallbackBox(c.r, *g), c.box) << c.r.x << "," << c.r.y;
    }
}

TEST(RefreshCallback, UnscaledBoxIsClippedToTheFrame) {
    const auto g = computeOutputGeometry(800, 600, 800, 600);
    ASSERT_TRUE(g);
    EXPECT_EQ(refreshCallbackBox({10, 20, 30, 40}, *g), (FrameBox{10, 20, 40, 60}));
    EXPECT_EQ(refreshCallbackBox({0, 0, 800, 600}, *g), (FrameBox{0, 0, 800, 600}));
    EXPECT_EQ(refreshCallbackBox({780, 590, 100, 100}, *g), (FrameBox{780, 590, 800, 600}));
    EXPECT_EQ(refreshCallbackBox({10, 20, 0, 40}, *g), std::nullopt);
    EXPECT_EQ(refreshCallbackBox({900, 20, 10, 10}, *g), std::nullopt);
}

TEST(CaptureArea, ChoosesAndConvertsToTopLeft) {
    constexpr int W = 1920, H = 1080;
    struct Case {
        const char* name;
        CaptureSelection sel;
        CaptureKind kind;
        FrameRect rect;
    };
    const CaptureRect win{100, 200, 300, 400};  // bottom-left origin
    const CaptureRect area{50, 0, 640, 480};
    const Case cases[] = {
            {"whole display", {}, CaptureKind::Display, {0, 0, W, H}},
            {"window", {true, win, false, {}}, CaptureKind::Window, {100, 480, 300, 400}},
            {"area", {false, {}, true, area}, CaptureKind::Area, {50, 600, 640, 480}},
            {"window wins", {true, win, true, area}, CaptureKind::Window, {100, 480, 300, 400}},
            {"fractions truncated",
             {false, {}, true, {10.7f, 20.9f, 100.6f, 50.2f}},
             CaptureKind::Area,
             {10, 1010, 100, 50}},
            {"clipped to the display",
             {false, {}, true, {1800, -50, 300, 200}},
             CaptureKind::Area,
             {1800, 930, 120, 150}},
            {"empty area: whole display", {false, {}, true, {10, 10, 0, 50}}, CaptureKind::Display, {0, 0, W, H}},
            {"area off the display: whole display",
             {false, {}, true, {3000, 10, 50, 50}},
             CaptureKind::Display,
             {0, 0, W, H}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = chooseCaptureArea(c.sel, W, H);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_EQ(a->rect, c.rect);
    }
    EXPECT_FALSE(chooseCaptureArea({}, 0, 0));
}

TEST(CaptureArea, PointerInsideIsHalfOpen) {
    CaptureArea a;
    a.rect = {100, 480, 300, 400};
    EXPECT_TRUE(a.containsPointer(100, 480));
    EXPECT_TRUE(a.containsPointer(399, 879));
    EXPECT_FALSE(a.containsPointer(400, 480));
    EXPECT_FALSE(a.containsPointer(100, 880));
    EXPECT_FALSE(a.containsPointer(99, 500));
}

TEST(CaptureArea, WindowRectangles) {
    // Top-left input, bottom-left output, clipped to the display.
    EXPECT_EQ(RegionIntersect(100, 100, 200, 50, 1920, 1080), (CaptureRect{100, 930, 200, 50}));
    EXPECT_EQ(RegionIntersect(-10, -20, 100, 100, 1920, 1080), (CaptureRect{0, 1000, 90, 80}));
    EXPECT_EQ(RegionIntersect(1900, 1000, 100, 100, 1920, 1080), (CaptureRect{1900, 0, 20, 80}));
    EXPECT_EQ(RegionIntersect(2000, 0, 10, 10, 1920, 1080).width, 0);
    // A window gone from the screen: the whole display is captured.
    EXPECT_EQ(windowCaptureRange(kWindowGoneRect, 1920, 1080), (CaptureRect{0, 0, 1920, 1080}));
    EXPECT_EQ(windowCaptureRange({-10, -20, 100, 100}, 1920, 1080), (CaptureRect{0, 1000, 90, 80}));
    // The outline: two pixels around the window, bottom-left origin.
    EXPECT_EQ(windowOutlineRect({100, 100, 200, 50}, 1080), (CaptureRect{98, 928, 204, 54}));
    // And back to top-left for the read.
    EXPECT_EQ(toTopLeft({100, 930, 200, 50}, 1080), (FrameRect{100, 100, 200, 50}));
}

}  // namespace
}  // namespace zev::server
