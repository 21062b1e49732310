// End to end: the real application presents an in-memory screen to a
// simulated gateway over loopback: search, login, the present request and its
// 200, the reverse connection, Tight/JPEG frames decoded and compared with the
// screen, pause, blank, a quarter and back (270/280 and the halved frame), a
// 280 for the wrong mode, stop and logout; and the gateway's own 350 commands.
#include <gtest/gtest.h>

#include <QComboBox>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Server/capture_state.h"
#include "Server/server_state.h"
#include "controller/app_fixture.h"
#include "platform/memory/memory_display_modes.h"
#include "platform/memory/memory_screen_reader.h"

namespace zc = zev::controller;
using zev::gateway::RfbFramebuffer;
using zev::gateway::RfbViewer;
using zev::test::ControlGateway;

namespace {

using zev::test::frameWhere;
using zev::test::near;
using zev::test::okWithPort;
using zev::test::spinUntil;

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

class AppPresent : public zev::test::ScreenAppTest {
protected:
    void SetUp() override {
        ScreenAppTest::SetUp();
        useMemoryScreen("present");
        zev::settings().modeAnnounceDelayMs = 500;
        // A 16:9 screen, left half red, right half blue: 640x480 frames show it between black bars.
        paint(kRed, kBlue);
    }

    // Starts the application, picks the gateway, types the code and logs in (projector 640x480).
    void startAndLogin(ControlGateway& gw, const QString& name) {
        zev::app::Application::Options o;
        o.displayModes = display;
        launch(o);
        ASSERT_TRUE(zev::test::searchDone(1));
        type("userNameField", "Alice");
        auto* list = control<QComboBox>("serverListField");
        ASSERT_TRUE(list->itemData(0).toString().startsWith(name + "\n"));
        zev::test::pickEntry(0);
        logIn(gw, "640x480", "0042");
        ASSERT_EQ(display->currentMode(), kXga);
    }

    // Connects the gateway's viewer, taking no more than a few frames ahead of what the test has decoded.
    void connect(RfbViewer& v, std::unique_ptr<RfbFramebuffer>& fb) { zev::test::connectViewer(v, 1 << 20, fb); }
    static bool black(const RfbFramebuffer& fb) { return mismatch(fb, 0, 0).empty(); }
    // Reads frames (keeping the capture going) until `count` frames were published.
    bool waitFrames(RfbFramebuffer& fb, RfbViewer& v, uint64_t count) {
        const auto end = std::chrono::steady_clock::now() + zev::test::kEventCeiling;
        while (server().state().capture.frame().published < count) {
            if (std::chrono::steady_clock::now() > end || !fb.readWholeFrame(v)) return false;
        }
        return true;
    }
};

TEST_F(AppPresent, FullScreenPauseBlankQuarterAndBackStopAndLogout) {
    auto gw = gateway("127.0.0.41", "Room P");
    RfbViewer viewer("127.0.0.41");
    ASSERT_TRUE(viewer.ok());
    startAndLogin(*gw.control, "Room P");

    // Full screen: 100 asks, 200 gives the viewer port, the client connects out.
    EXPECT_FALSE(app_->ui().isEnabled("Present_OpenFile_Item"));  // a video plays only while presenting
    gw.control->replyTo(100, okWithPort(viewer));
    click("presentButton");
    ASSERT_TRUE(settled(zc::kStateVNCPlay));
    EXPECT_TRUE(app_->ui().isEnabled("Present_OpenFile_Item"));
    const auto present = gw.control->messagesWithCode(100).at(0);
    EXPECT_EQ(present.fields.at(6), "P");
    EXPECT_EQ(present.fields.at(8), "L");
    std::unique_ptr<RfbFramebuffer> fb;
    ASSERT_NO_FATAL_FAILURE(connect(viewer, fb));
    // The frame takes the projector's size (at once, or by a size change after
    // ServerInit); updates sent before the server read our encodings are Raw.
    ASSERT_TRUE(
            frameWhere(*fb, viewer,
                       [&] { return fb->width() == 640 && mismatch(*fb, kRed, kBlue).empty() && fb->jpegRects() > 0; }))
            << fb->width() << " " << mismatch(*fb, kRed, kBlue);
    EXPECT_EQ(fb->height(), 480);
    EXPECT_GT(fb->jpegRects(), 0);
    EXPECT_EQ(fb->jpegRects(), fb->tightRects());  // every frame went as one JPEG

    // The same button again pauses: the picture stays as it was while the screen changes.
    click("presentButton");
    ASSERT_TRUE(settled(zc::kStateVNCPause));
    EXPECT_TRUE(server().paused());
    // The frozen picture is read at the first paused cycle, after the present second.
    auto& frames = server().state().capture.frame();
    ASSERT_TRUE(spinUntil([this] { return std::time(nullptr) > serverState().present_time; }));
    const uint64_t before = frames.published;
    ASSERT_TRUE(waitFrames(*fb, viewer, before + 2));
    paint(kGreen, kGreen);
    ASSERT_TRUE(waitFrames(*fb, viewer, frames.published + 3));
    // Every frame up to one published after the green screen still shows the
    // picture of the moment of the pause.
    const uint64_t after = frames.published + 1;
    for (int i = 0; i < 200 && (frames.consumed < after || viewer.pending() > 0); ++i) {
        ASSERT_TRUE(fb->readWholeFrame(viewer)) << fb->why();
        ASSERT_EQ(mismatch(*fb, kRed, kBlue), "");
    }
    // And once more resumes, with no message to the gateway.
    click("presentButton");
    ASSERT_TRUE(settled(zc::kStateVNCPlay));
    EXPECT_FALSE(server().paused());
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return mismatch(*fb, kGreen, kGreen).empty(); }));
    paint(kRed, kBlue);

    // Blank: black frames until the item is used again.
    click("present_projection_blank");
    EXPECT_TRUE(server().blanked());
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return black(*fb); }));
    click("present_projection_blank");
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return mismatch(*fb, kRed, kBlue).empty(); }));

    // Quarter 2: black at once, 270 "P2" half a second later.
    click("present_2_button");
    EXPECT_TRUE(server().blanked());
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return black(*fb); }));
    ASSERT_TRUE(gw.control->waitForCode(270));
    const auto announce = gw.control->messagesWithCode(270).at(0);
    EXPECT_EQ(announce.fields.at(5), "1024x768");  // the display as the login switched it
    EXPECT_EQ(announce.fields.at(6), "P2");
    EXPECT_EQ(announce.fields.at(7), "42");  // the code as a number
    // The gateway confirms (extra characters count as "P2"): the frame halves, the blank lifts.
    const int sizes = fb->sizeChanges();
    gw.control->sendMessage({"280", "P2xyz"});
    ASSERT_TRUE(spinUntil([&] { return zc::sessionState().current_mode == 2 && idle(); }));
    EXPECT_FALSE(server().blanked());
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return fb->width() == 320 && mismatch(*fb, kRed, kBlue).empty(); }))
            << fb->width() << " " << mismatch(*fb, kRed, kBlue);
    EXPECT_EQ(fb->height(), 240);
    EXPECT_GT(fb->sizeChanges(), sizes);

    // A 280 for another mode than the one asked for: "warning_s2", the frame stays, the blank lifts.
    click("present_3_button");
    ASSERT_TRUE(gw.control->waitForCode(270, 2));
    EXPECT_EQ(gw.control->messagesWithCode(270).at(1).fields.at(6), "P3");
    gw.control->sendMessage({"280", "P1"});
    ASSERT_TRUE(spinUntil([&] { return alerts.texts.size() == 1 && idle(); }));
    EXPECT_EQ(alerts.texts.at(0), msg("warning_s2"));
    EXPECT_EQ(zc::sessionState().current_mode, 2);
    EXPECT_FALSE(server().blanked());
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return fb->width() == 320 && mismatch(*fb, kRed, kBlue).empty(); }));

    // Back to full screen: 270 "P", 280 "P", the projector size again.
    click("presentButton");
    ASSERT_TRUE(gw.control->waitForCode(270, 3));
    EXPECT_EQ(gw.control->messagesWithCode(270).at(2).fields.at(6), "P");
    gw.control->sendMessage({"280", "P"});
    ASSERT_TRUE(spinUntil([&] { return zc::sessionState().current_mode == 0 && idle(); }));
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return fb->width() == 640 && mismatch(*fb, kRed, kBlue).empty(); }));
    EXPECT_EQ(fb->height(), 480);

    // Stop: 130 "CLOSEUSER", the viewer closed, back in state 3.
    click("presentButton_Stop");
    ASSERT_TRUE(gw.control->waitForCode(130));
    EXPECT_EQ(gw.control->messagesWithCode(130).at(0).fields.at(1), "CLOSEUSER");
    EXPECT_TRUE(viewer.waitClosed());
    ASSERT_TRUE(settled(zc::kStateLogin));
    EXPECT_TRUE(spinUntil([] { return !zc::sessionState().dopresentbutton_flag; }));

    // Logout gives the display its own mode back.
    click("doLogout");
    ASSERT_TRUE(spinUntil([&] { return state() == zc::kStateDisconnected && visible("loginWindow"); }));
    EXPECT_EQ(display->currentMode(), kDesk);
    // The logout's new search ends before the application does.
    ASSERT_TRUE(spinUntil([&] { return gw.discovery->requests().size() == 2; }));
    EXPECT_TRUE(zev::test::searchDone(1));
}

TEST_F(AppPresent, GatewayCommandsStartAndStopPresenting) {
    auto gw = gateway("127.0.0.42", "Room Q");
    RfbViewer viewer("127.0.0.42");
    ASSERT_TRUE(viewer.ok());
    startAndLogin(*gw.control, "Room Q");
    server().setQuality(55);  // the video preset: JPEG all the same

    gw.control->replyTo(100, okWithPort(viewer));
    gw.control->sendMessage({"350", "P"});
    ASSERT_TRUE(gw.control->waitForCode(100));
    ASSERT_TRUE(settled(zc::kStateVNCPlay));
    EXPECT_EQ(gw.control->messagesWithCode(100).at(0).fields.at(8), "W");  // asked by the gateway
    std::unique_ptr<RfbFramebuffer> fb;
    ASSERT_NO_FATAL_FAILURE(connect(viewer, fb));
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] {
        return fb->width() == 640 && mismatch(*fb, kRed, kBlue).empty() && fb->jpegRects() > 0;
    }));

    // The menu's pause item pauses the mode shown; the gateway's stop then ends
    // presenting, and the pause flag stays until the next start.
    click("present_projection_pause");
    ASSERT_TRUE(settled(zc::kStateVNCPause));
    EXPECT_TRUE(zc::sessionState().dopresent_pause_flag);
    gw.control->sendMessage({"350", "CLOSEUSER"});
    ASSERT_TRUE(gw.control->waitForCode(130));
    EXPECT_TRUE(viewer.waitClosed());
    ASSERT_TRUE(settled(zc::kStateLogin));
    EXPECT_TRUE(spinUntil([] { return zc::sessionState().dopresent_stop_flag.load(); }));
    EXPECT_TRUE(zc::sessionState().dopresent_pause_flag);
    EXPECT_EQ(gw.control->messagesWithCode(100).size(), 1u);  // pausing told the gateway nothing
}

// The local address the user gives covers every connection the client opens:
// the gateway sees the control connection and the picture come from it.
TEST_F(AppPresent, BoundAddressCoversTheControlAndThePictureConnection) {
    zev::settings().bindAddr = "127.0.0.43";
    auto gw = gateway("127.0.0.44", "Room B");
    RfbViewer viewer("127.0.0.44");
    ASSERT_TRUE(viewer.ok());
    startAndLogin(*gw.control, "Room B");
    EXPECT_EQ(gw.control->peerAddress(), "127.0.0.43");

    gw.control->replyTo(100, okWithPort(viewer));
    click("presentButton");
    ASSERT_TRUE(settled(zc::kStateVNCPlay));
    std::unique_ptr<RfbFramebuffer> fb;
    ASSERT_NO_FATAL_FAILURE(connect(viewer, fb));
    EXPECT_EQ(viewer.peerAddress(), "127.0.0.43");
}

}  // namespace
