// The click monitor on a private Xvfb: presses made through XTest (as a user's
// would reach any window) arrive with their button, the pointer's position
// and the click count; a press of a window that takes it still arrives; none
// arrives once stopped.
#include "platform/linux/x11_click_monitor.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/main_thread.h"
#include "support/event_wait.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace {

using zev::platform::Click;
using zev::test::XServer;

// The test's own X client: moves the pointer and presses buttons through XTest.
class Hand : public zev::test::XTestClient {
public:
    using XTestClient::XTestClient;
    // A window of its own that asks for button presses (and so takes them).
    void windowTakingPresses(int x, int y, int w, int h) {
        const xcb_window_t win = xcb_generate_id(conn_);
        const uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        xcb_map_window(conn_, win);
        sync();
    }
    // A plain window inside `parent` (the root when none), owned by `pid` (0: no owner named).
    xcb_window_t window(int x, int y, int w, int h, uint32_t pid, xcb_window_t parent = XCB_NONE) {
        const xcb_window_t win = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, parent == XCB_NONE ? screen_->root : parent, int16_t(x),
                          int16_t(y), uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          0, nullptr);
        if (pid != 0) {
            static constexpr char kPid[] = "_NET_WM_PID";
            auto* atom = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof kPid - 1, kPid), nullptr);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            free(atom);
        }
        xcb_map_window(conn_, win);
        sync();
        return win;
    }
};

// Collects the presses the monitor hands over.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Click> clicks;
    void add(const Click& c) {
        std::lock_guard l(m);
        clicks.push_back(c);
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, zev::test::kEventCeiling, [&] { return clicks.size() >= n; });
    }
    size_t size() {
        std::lock_guard l(m);
        return clicks.size();
    }
};

TEST(X11ClickMonitor, SeesButtonPositionAndClickCount) {
    zev::main_thread::uninstall();  // presses are handed over on the monitor's thread
    auto x = XServer::xvfb(640, 480, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    Hand hand(x.display());
    hand.windowTakingPresses(200, 100, 200, 200);

    zev::platform::X11ClickMonitor monitor(x.display(), 400);
    Seen seen;
    ASSERT_TRUE(monitor.start([&](const Click& c) { seen.add(c); }));

    hand.moveTo(250, 150);  // over the window that takes the presses
    hand.click(1);
    hand.click(1);  // at once: the second press of a double click
    // The position is the pointer's when the press is read: the hand waits for it.
    ASSERT_TRUE(seen.waitFor(2));
    hand.moveTo(20, 30);
    hand.click(3);
    ASSERT_TRUE(seen.waitFor(3));
    EXPECT_EQ(seen.clicks[0].button, 1);
    EXPECT_EQ(seen.clicks[0].clickCount, 1);
    EXPECT_EQ(seen.clicks[0].position, (zev::platform::PixelPoint{250, 150}));
    EXPECT_EQ(seen.clicks[1].button, 1);
    EXPECT_EQ(seen.clicks[1].clickCount, 2);
    EXPECT_EQ(seen.clicks[2].button, 3);
    EXPECT_EQ(seen.clicks[2].clickCount, 1);
    EXPECT_EQ(seen.clicks[2].position, (zev::platform::PixelPoint{20, 30}));

    monitor.stop();
    hand.click(1);
    // Started again, the monitor sees the next press (and nothing of the one before).
    ASSERT_TRUE(monitor.start([&](const Click& c) { seen.add(c); }));
    hand.moveTo(5, 6);
    hand.click(2);
    ASSERT_TRUE(seen.waitFor(4));
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.clicks[3].button, 2);
    EXPECT_EQ(seen.clicks[3].position, (zev::platform::PixelPoint{5, 6}));
}

TEST(X11ClickMonitor, TellsAPressOnAWindowOfThisProcess) {
    zev::main_thread::uninstall();
    auto x = XServer::xvfb(640, 480, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    Hand hand(x.display());
    const auto own = uint32_t(::getpid());
    hand.window(0, 0, 100, 100, own);     // ours (as a menu the window manager does not list)
    hand.window(100, 0, 100, 100, 4321);  // another program's
    hand.window(200, 0, 100, 100, 0);     // one that names no owner
    // A window manager's frame (no owner of its own) around our window.
    const auto frame = hand.window(300, 0, 120, 120, 0);
    hand.window(10, 10, 100, 100, own, frame);
    // Our window with another's on top of part of it.
    hand.window(0, 200, 200, 100, own);
    hand.window(100, 200, 100, 100, 4321);

    zev::platform::X11ClickMonitor monitor(x.display(), 400);
    Seen seen;
    ASSERT_TRUE(monitor.start([&](const Click& c) { seen.add(c); }));
    const struct {
        const char* name;
        int x, y;
        bool own;
    } cases[] = {
            {"ours", 50, 50, true},
            {"another program's", 150, 50, false},
            {"no owner named", 250, 50, false},
            {"ours inside a frame", 350, 50, true},
            {"the frame's own edge", 305, 5, false},
            {"the bare desktop", 600, 400, false},
            {"ours where it shows", 50, 250, true},
            {"another's on top of ours", 150, 250, false},
    };
    // Far apart in time or place: no press continues a double click.
    size_t n = 0;
    for (const auto& c : cases) {
        hand.moveTo(c.x, c.y);
        hand.click(1);
        ASSERT_TRUE(seen.waitFor(++n)) << c.name;
    }
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(seen.clicks[i].position, (zev::platform::PixelPoint{cases[i].x, cases[i].y}));
        EXPECT_EQ(seen.clicks[i].ownWindow, cases[i].own);
    }
}

TEST(X11ClickMonitor, NoServerMeansItCannotStart) {
    zev::platform::X11ClickMonitor monitor(":9999", 400);
    EXPECT_FALSE(monitor.start([](const Click&) {}));
    monitor.stop();
}

TEST(ClickCounter, CountsQuickNearPressesOfOneButton) {
    zev::platform::ClickCounter c(400);
    EXPECT_EQ(c.press(1, {10, 10}, 1000), 1);
    EXPECT_EQ(c.press(1, {11, 12}, 1300), 2);
    EXPECT_EQ(c.press(1, {11, 12}, 1500), 3);
    EXPECT_EQ(c.press(1, {11, 12}, 2000), 1);  // too late
    EXPECT_EQ(c.press(3, {11, 12}, 2100), 1);  // another button
    EXPECT_EQ(c.press(3, {40, 12}, 2200), 1);  // too far
}

}  // namespace
