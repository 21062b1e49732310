// The click monitor on a private Xvfb: presses made through XTest (as a user's
// would reach any window) arrive with their button, the pointer's position
// and the click count; a press of a window that takes it still arrives; none
// arrives once stopped.
#include "platform/linux/x11_click_monitor.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/main_thread.h"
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
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return clicks.size() >= n; });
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
