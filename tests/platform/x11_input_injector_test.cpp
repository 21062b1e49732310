// The XTest injector and the Linux power service against a private Xvfb.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/linux/linux_power.h"
#include "platform/linux/x11_input_injector.h"
#include "support/x_event_recorder.h"
#include "support/xserver.h"

namespace zev::test {
namespace {

TEST(X11InputInjector, KeysButtonsAndMotionReachAWindow) {
    XServer x = XServer::xvfb(800, 600);
    ASSERT_TRUE(x.ok()) << x.error();
    XEventRecorder rec(x.display());
    ASSERT_TRUE(rec.ok());
    platform::X11InputInjector inj(x.display());
    ASSERT_TRUE(inj.ok());
    EXPECT_TRUE(inj.key('a', true));
    EXPECT_TRUE(inj.key('a', false));
    EXPECT_TRUE(inj.key(0xFFE1, true));  // Shift_L
    EXPECT_TRUE(inj.key(0xFFE1, false));
    EXPECT_TRUE(inj.movePointer(100, 200));
    EXPECT_TRUE(inj.button(3, true));
    EXPECT_TRUE(inj.button(3, false));
    EXPECT_FALSE(inj.key(0x20AC, true));  // no key carries it on a US map
    const auto& ev = rec.waitFor(7);
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(ev[0].type, XCB_KEY_PRESS);
    EXPECT_EQ(ev[0].detail, 'a');
    EXPECT_EQ(ev[1].type, XCB_KEY_RELEASE);
    EXPECT_EQ(ev[2].detail, 0xFFE1u);
    EXPECT_EQ(ev[4].type, XCB_MOTION_NOTIFY);
    EXPECT_EQ(ev[4].x, 100);
    EXPECT_EQ(ev[4].y, 200);
    EXPECT_EQ(ev[5].type, XCB_BUTTON_PRESS);
    EXPECT_EQ(ev[5].detail, 3u);
    EXPECT_EQ(ev[5].x, 100);
    EXPECT_EQ(ev[6].type, XCB_BUTTON_RELEASE);
}

TEST(X11InputInjector, NoServerMeansNotOk) {
    platform::X11InputInjector inj(":32765");
    EXPECT_FALSE(inj.ok());
    EXPECT_FALSE(inj.key('a', true));
    EXPECT_FALSE(inj.button(1, true));
}

TEST(LinuxPowerService, WakesTheDisplayThroughTheScreenSaverAndDpms) {
    XServer x = XServer::xvfb(640, 480);
    ASSERT_TRUE(x.ok()) << x.error();
    platform::LinuxPowerService power(x.display());
    EXPECT_TRUE(power.wakeDisplay());
    // Without a reachable logind the inhibitor cannot be taken: a plain failure.
    if (!power.inhibitSleep()) {
        EXPECT_FALSE(power.releaseSleep());
    } else {
        EXPECT_TRUE(power.reportActivity());
        EXPECT_TRUE(power.releaseSleep());
    }
    EXPECT_FALSE(power.reportActivity());  // not wanted any more
}

}  // namespace
}  // namespace zev::test
