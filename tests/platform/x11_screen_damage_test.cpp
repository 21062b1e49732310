// Screen changes of a private Xvfb: with nothing drawn nothing is reported; a
// box drawn on the root window or into a window comes back as damage that
// covers it, once; the pointer and a new cursor image are reported; wake()
// ends a waiting take(). Without DAMAGE (or without XFixes, which it needs)
// drawing is not reported and the caller is told to compare instead.
#include "platform/linux/x11_screen_damage.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <future>
#include <string>
#include <vector>

#include "support/event_wait.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace {

using zev::platform::PixelPoint;
using zev::platform::PixelRect;
using zev::platform::ScreenChanges;
using zev::platform::X11ScreenDamage;
using zev::test::XServer;

constexpr int kW = 320, kH = 240;

// The test's drawing client: the root window, windows of its own, the
// root window's cursor.
class Drawer : public zev::test::RootPainter {
public:
    using RootPainter::RootPainter;

    // A mapped window (no window manager here: it shows where it is put).
    xcb_window_t window(const PixelRect& r, uint32_t background) {
        const xcb_window_t win = xcb_generate_id(conn_);
        const uint32_t values[] = {background, 1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, int16_t(r.x), int16_t(r.y),
                          uint16_t(r.width), uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, win);
        sync();
        return win;
    }
    // Fills a rectangle of the window (window coordinates).
    void fillWindow(xcb_window_t win, const PixelRect& r, uint32_t pixel) {
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, win, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rect{int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height)};
        xcb_poly_fill_rectangle(conn_, win, gc, 1, &rect);
        xcb_free_gc(conn_, gc);
        sync();
    }
    // Gives the root window a new (8x8, square) cursor image.
    void newRootCursor() {
        const xcb_pixmap_t bits = xcb_generate_id(conn_);
        xcb_create_pixmap(conn_, 1, bits, screen_->root, 8, 8);
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        const uint32_t one = 1;
        xcb_create_gc(conn_, gc, bits, XCB_GC_FOREGROUND, &one);
        const xcb_rectangle_t all{0, 0, 8, 8};
        xcb_poly_fill_rectangle(conn_, bits, gc, 1, &all);
        const xcb_cursor_t cursor = xcb_generate_id(conn_);
        xcb_create_cursor(conn_, cursor, bits, bits, 0xFFFF, 0, 0, 0, 0, 0, 4, 4);
        xcb_change_window_attributes(conn_, screen_->root, XCB_CW_CURSOR, &cursor);
        xcb_free_cursor(conn_, cursor);
        xcb_free_gc(conn_, gc);
        xcb_free_pixmap(conn_, bits);
        sync();
    }
};

// Whether every pixel of `box` lies in one of `parts`.
bool covers(const std::vector<PixelRect>& parts, const PixelRect& box) {
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            bool in = false;
            for (const auto& p : parts) in = in || p.contains({x, y});
            if (!in) return false;
        }
    return true;
}

// Whether every part lies inside `bound`.
bool inside(const std::vector<PixelRect>& parts, const PixelRect& bound) {
    for (const auto& p : parts)
        if (p.intersected(bound) != p) return false;
    return true;
}

std::string describe(const std::vector<PixelRect>& parts) {
    std::string s;
    for (const auto& p : parts)
        s += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(p.width) + "x" +
             std::to_string(p.height) + ")";
    return s.empty() ? " none" : s;
}

// The drawer waits for each of its requests to be done before it goes on, and
// take() asks the server for the pointer before it looks at the damage: what
// was drawn is reported by the next take(0), with no waiting for time.
TEST(X11ScreenDamage, ReportsWhatWasDrawnOnTheRootWindowOnceAndNothingElse) {
    XServer x = XServer::xvfb(kW, kH);
    ASSERT_TRUE(x.ok()) << x.error();
    Drawer drawer(x.display());
    drawer.warp(kW - 1, kH - 1);  // the pointer away from what is drawn
    X11ScreenDamage damage(x.display());
    ASSERT_TRUE(damage.ok());
    EXPECT_TRUE(damage.tracksDamage());

    // The first look reports the whole screen (the server starts a new
    // damage record so); after that, with nothing drawn, there is nothing to
    // report, also after waiting a while.
    const auto first = damage.take(0).damaged;
    EXPECT_TRUE(covers(first, {0, 0, kW, kH})) << describe(first);
    for (int wait : {0, 0, 200}) {
        const auto none = damage.take(wait).damaged;
        EXPECT_TRUE(none.empty()) << describe(none);
    }

    // Each box drawn: one report covering it and nothing far from it; then
    // nothing again.
    const PixelRect boxes[] = {{40, 30, 50, 20}, {0, 0, 1, 1}, {kW - 60, kH - 40, 60, 40}, {0, 0, kW, kH}};
    uint32_t colour = 0x102030;
    for (const PixelRect& box : boxes) {
        drawer.fill(box.x, box.y, box.width, box.height, colour += 0x111111);
        const ScreenChanges c = damage.take(0);
        EXPECT_TRUE(covers(c.damaged, box)) << describe(c.damaged);
        EXPECT_TRUE(inside(c.damaged, box)) << describe(c.damaged);
        EXPECT_FALSE(c.cursorChanged);
        EXPECT_TRUE(damage.take(0).damaged.empty());
    }

    // Two boxes drawn between two looks are both reported, the gap between them not.
    drawer.fill(10, 10, 20, 20, 0xAA0000);
    drawer.fill(200, 150, 30, 10, 0x00AA00);
    const ScreenChanges c = damage.take(0);
    EXPECT_TRUE(covers(c.damaged, {10, 10, 20, 20})) << describe(c.damaged);
    EXPECT_TRUE(covers(c.damaged, {200, 150, 30, 10})) << describe(c.damaged);
    for (const auto& p : c.damaged) EXPECT_FALSE(p.contains({100, 100})) << describe(c.damaged);
}

TEST(X11ScreenDamage, ReportsWhatIsDrawnIntoAWindowWhereTheWindowIs) {
    XServer x = XServer::xvfb(kW, kH);
    ASSERT_TRUE(x.ok()) << x.error();
    Drawer drawer(x.display());
    drawer.warp(kW - 1, kH - 1);
    X11ScreenDamage damage(x.display());
    ASSERT_TRUE(damage.ok());
    damage.take(0);  // the whole screen, at first

    // A window appearing paints its background: that is a change too.
    const PixelRect frame{100, 60, 120, 90};
    const xcb_window_t win = drawer.window(frame, 0x336699);
    ScreenChanges c = damage.take(0);
    EXPECT_TRUE(covers(c.damaged, frame)) << describe(c.damaged);
    EXPECT_TRUE(damage.take(0).damaged.empty());

    // Drawn inside the window: reported in root coordinates.
    drawer.fillWindow(win, {10, 20, 30, 15}, 0xFFCC00);
    c = damage.take(0);
    const PixelRect drawn{frame.x + 10, frame.y + 20, 30, 15};
    EXPECT_TRUE(covers(c.damaged, drawn)) << describe(c.damaged);
    EXPECT_TRUE(inside(c.damaged, drawn)) << describe(c.damaged);

    // Drawn past the window's edge: only the part that shows is a change.
    drawer.fillWindow(win, {100, 80, 50, 50}, 0x00FFCC);
    c = damage.take(0);
    const PixelRect shown{frame.x + 100, frame.y + 80, 20, 10};
    EXPECT_TRUE(covers(c.damaged, shown)) << describe(c.damaged);
    EXPECT_TRUE(inside(c.damaged, shown)) << describe(c.damaged);
}

TEST(X11ScreenDamage, WakeEndsAWaitingTake) {
    XServer x = XServer::xvfb(kW, kH);
    ASSERT_TRUE(x.ok()) << x.error();
    X11ScreenDamage damage(x.display());
    ASSERT_TRUE(damage.ok());
    damage.take(0);  // the whole screen, at first
    // A wake before the take: the take does not wait.
    damage.wake();
    auto early = std::async(std::launch::async, [&] { return damage.take(zev::test::kEventCeilingMs); });
    ASSERT_EQ(early.wait_for(zev::test::kEventCeiling), std::future_status::ready);
    EXPECT_TRUE(early.get().damaged.empty());
    // A wake while it waits: the take returns, with nothing drawn.
    std::promise<void> started;
    auto waiting = std::async(std::launch::async, [&] {
        started.set_value();
        return damage.take(zev::test::kEventCeilingMs);
    });
    started.get_future().wait();
    damage.wake();
    ASSERT_EQ(waiting.wait_for(zev::test::kEventCeiling), std::future_status::ready);
    EXPECT_TRUE(waiting.get().damaged.empty());
}

TEST(X11ScreenDamage, WithoutADisplayNothingIsReportedAndNothingWaits) {
    X11ScreenDamage damage(":65000");  // no server there
    EXPECT_FALSE(damage.ok());
    EXPECT_FALSE(damage.tracksDamage());
    const ScreenChanges c = damage.take(zev::test::kEventCeilingMs);  // returns at once
    EXPECT_TRUE(c.damaged.empty());
    EXPECT_FALSE(c.cursorChanged);
    EXPECT_FALSE(c.pointer);
    damage.wake();
}

// What the display can tell, by the extensions the server has.
struct Extensions {
    const char* name;
    std::vector<std::string> xvfbArgs;
    bool reportsDrawing;
    bool reportsCursor;
};

class X11ScreenDamageExtensions : public ::testing::TestWithParam<Extensions> {};

TEST_P(X11ScreenDamageExtensions, ReportsThePointerCursorAndDrawingTheDisplayCanTell) {
    const Extensions& e = GetParam();
    XServer x = XServer::xvfb(kW, kH, 24, e.xvfbArgs);
    ASSERT_TRUE(x.ok()) << x.error();
    Drawer drawer(x.display());
    drawer.warp(kW - 1, kH - 1);
    X11ScreenDamage damage(x.display());
    ASSERT_TRUE(damage.ok());
    EXPECT_EQ(damage.tracksDamage(), e.reportsDrawing);
    damage.take(0);  // the whole screen, at first (when drawing is reported)

    drawer.warp(123, 45);
    ScreenChanges c = damage.take(0);
    ASSERT_TRUE(c.pointer);
    EXPECT_EQ(*c.pointer, (PixelPoint{123, 45}));

    drawer.newRootCursor();
    c = damage.take(0);
    EXPECT_EQ(c.cursorChanged, e.reportsCursor);
    EXPECT_FALSE(damage.take(0).cursorChanged);

    drawer.fill(20, 20, 40, 40, 0xFF00FF);
    c = damage.take(0);
    if (e.reportsDrawing)
        EXPECT_TRUE(covers(c.damaged, {20, 20, 40, 40})) << describe(c.damaged);
    else
        EXPECT_TRUE(c.damaged.empty()) << describe(c.damaged);
}

INSTANTIATE_TEST_SUITE_P(, X11ScreenDamageExtensions,
                         ::testing::Values(Extensions{"AllOfThem", {}, true, true},
                                           Extensions{"WithoutDamage", {"-extension", "DAMAGE"}, false, true},
                                           Extensions{"WithoutXFixes", {"-extension", "XFIXES"}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
