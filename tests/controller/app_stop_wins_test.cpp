// A stop wins in every state: each way the user or the gateway ends a
// presentation, in each state the session can reach while presenting, ends
// what goes out to the gateway. The real application presents an in-memory
// screen to a simulated gateway that answers as a gateway does, with the
// answer that keeps the session in the state held back. Afterwards the
// gateway's viewer sees its connection end (or none was made), the windows
// show the state the stop leads to, no play-time query goes on, and the
// held-back answer, sent late, starts nothing.
#include <gtest/gtest.h>

#include <QComboBox>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Server/rfb_client.h"
#include "Server/server_state.h"
#include "controller/app_fixture.h"
#include "controller/video_playback.h"

namespace zc = zev::controller;
using zev::gateway::RfbFramebuffer;
using zev::gateway::RfbViewer;
using zev::test::ControlGateway;
using zev::test::spinUntil;

namespace {

enum class Stop { Button, Logout, Quit, GatewayCloseUser, GatewayLogout, ConnectionClosed, ViewerClosed };

const char* stopName(Stop s) {
    switch (s) {
    case Stop::Button:
        return "StopButton";
    case Stop::Logout:
        return "Logout";
    case Stop::Quit:
        return "Quit";
    case Stop::GatewayCloseUser:
        return "GatewayCloseUser";
    case Stop::GatewayLogout:
        return "GatewayLogout";
    case Stop::ConnectionClosed:
        return "ConnectionClosed";
    case Stop::ViewerClosed:
        return "ViewerClosed";
    }
    return "?";
}

// A state and the code whose answer is held back to keep the session there (0: none).
struct Where {
    int state;
    int held;
};

constexpr Where kStates[] = {
        {zc::kStateVNCWait, 100},        {zc::kStateVNCPlay, 0},          {zc::kStateVNCPause, 0},
        {zc::kStateVideoWait, 100},      {zc::kStateVideoCloseWait, 131}, {zc::kStateVideoPlay, 0},
        {zc::kStateVideoPauseWait, 101}, {zc::kStateVideoPause, 0},       {zc::kStateVideoPauseResume, 102},
        {zc::kStateVGAPlay, 111},        {zc::kStateVNCResume, 111},      {zc::kStateVGAVNCInvert, 111},
        {zc::kStateMenuVGAVNC, 111},
};

constexpr Stop kStops[] = {Stop::Button,        Stop::Logout,           Stop::Quit,        Stop::GatewayCloseUser,
                           Stop::GatewayLogout, Stop::ConnectionClosed, Stop::ViewerClosed};

using Case = std::tuple<Where, Stop>;

class StopWins : public zev::test::ScreenAppTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ScreenAppTest::SetUp();
        useMemoryScreen("stop-wins");
        // The play-time poll runs while a video plays; the answers it gets move nothing here.
        zev::settings().playTimePollMs = 50;
        paint(0xFF0000, 0x0000FF);
    }

    // Takes the session to `to` (the answer that would move it on held back).
    void reach(ControlGateway& gw, RfbViewer& viewer, const Where& to) {
        auto& st = zc::sessionState();
        if (to.state == zc::kStateVNCWait) {
            gw.withhold(100);
            click("presentButton");
            ASSERT_TRUE(settled(zc::kStateVNCWait));
            ASSERT_TRUE(spinUntil([&] { return gw.heldCount(100) > 0; }));
            return;
        }
        click("presentButton");
        ASSERT_TRUE(settled(zc::kStateVNCPlay));
        ASSERT_NO_FATAL_FAILURE(zev::test::connectViewer(viewer, 1 << 20, fb_));
        viewerConnected_ = true;
        if (to.held) gw.withhold(to.held);
        switch (to.state) {
        case zc::kStateVNCPlay:
            return;
        case zc::kStateVNCPause:
            click("presentButton");
            ASSERT_TRUE(settled(zc::kStateVNCPause));
            return;
        case zc::kStateVGAPlay:
            app_->ui().setChecked("present_control_VGA1", true);
            act("present_control_VGA2");
            break;
        case zc::kStateVNCResume:
            act("present_control_VGA2");
            break;
        case zc::kStateVGAVNCInvert:
            act("doVGA_VNCChange");
            break;
        case zc::kStateMenuVGAVNC:
            act("menuButton");
            break;
        default: {
            // A video: the window, then the start as a chosen file's would be.
            // No movie length is known here, so play times stay unanswered:
            // the first would end the video.
            gw.withhold(250);
            act("openVideoButton");
            ASSERT_TRUE(visible("videoWindow"));
            st.doplayvideo_firstplay_flag = true;
            st.doPresentandPlayVideo_flag = true;
            app_->controller().session().runEvent("701");
            if (to.state == zc::kStateVideoWait) break;
            ASSERT_TRUE(settled(zc::kStateVideoPlay));
            ASSERT_TRUE(spinUntil([&] { return !gw.messagesWithCode(250).empty(); }));  // the play-time poll runs
            if (to.state == zc::kStateVideoPlay) return;
            if (to.state == zc::kStateVideoCloseWait) {
                act("stopVideoButton");
                break;
            }
            act("playVideoButton");  // pause
            if (to.state == zc::kStateVideoPauseWait) break;
            ASSERT_TRUE(settled(zc::kStateVideoPause));
            if (to.state == zc::kStateVideoPause) return;
            act("playVideoButton");  // resume
            break;
        }
        }
        ASSERT_TRUE(settled(to.state));
        ASSERT_TRUE(spinUntil([&] { return gw.heldCount(to.held) > 0; }));
    }
    void stop(ControlGateway& gw, RfbViewer& viewer, Stop how) {
        switch (how) {
        case Stop::Button:
            act("presentButton_Stop");
            break;
        case Stop::Logout:
            act("doLogout");  // the question is answered "Yes"
            break;
        case Stop::Quit:
            app_->controller().applicationWillTerminate();
            break;
        case Stop::GatewayCloseUser:
            gw.remotePresent("CLOSEUSER");
            break;
        case Stop::GatewayLogout:
            gw.sendMessage({"700"});
            break;
        case Stop::ConnectionClosed:
            gw.closeClient();
            break;
        case Stop::ViewerClosed:
            viewer.close();
            break;
        }
    }

    std::unique_ptr<RfbFramebuffer> fb_;
    bool viewerConnected_ = false;
};

TEST_P(StopWins, EndsEverythingSentAndALateAnswerStartsNothing) {
    const auto [where, how] = GetParam();
    auto gw = gateway("127.0.0.61", "Room S");
    RfbViewer viewer("127.0.0.61");
    ASSERT_TRUE(viewer.ok());
    gw.control->answerLikeGateway(viewer.port());
    ASSERT_NO_FATAL_FAILURE(startAndLogin(*gw.control));
    ASSERT_NO_FATAL_FAILURE(reach(*gw.control, viewer, where));
    auto& session = app_->controller().session();
    const auto asked = session.viewerTicket();

    stop(*gw.control, viewer, how);

    const bool loggedOut = how == Stop::Logout || how == Stop::GatewayLogout || how == Stop::ConnectionClosed;
    const bool quit = how == Stop::Quit;
    const int base = loggedOut || quit ? zc::kStateDisconnected : zc::kStateLogin;
    auto& st = zc::sessionState();
    // The stop's run has ended and so has the action around it.
    ASSERT_TRUE(spinUntil([&] { return settledIn(base) && !st.dopresent_flag; }))
            << "state " << state() << " presenting " << st.dopresent_flag;
    // The picture connection ends (none was made while the request was pending).
    if (viewerConnected_) {
        EXPECT_TRUE(viewer.waitClosed());
    }
    EXPECT_FALSE(st.doplayvideo_firstplay_flag);
    EXPECT_TRUE(spinUntil([&] { return !app_->controller().video().pollerRunning(); }));
    if (!quit) {
        EXPECT_FALSE(visible("videoWindow"));
        EXPECT_EQ(visible("loginWindow"), loggedOut);
        EXPECT_EQ(visible("presentWindow"), !loggedOut);
    }
    if (loggedOut || quit) {
        // The session's connection is over: nothing late can reach it.
        EXPECT_TRUE(spinUntil([&] { return gw.control->clientClosed(); }));
    } else if (where.held) {
        // The held-back answer comes late; a keep-alive question the client
        // must answer shows it was handled.
        const auto echoes = gw.control->messagesWithCode(227).size();
        EXPECT_GT(gw.control->releaseHeld(where.held), 0u);
        gw.control->sendMessage({"107"});
        // (The UI keeps running meanwhile: the session's thread may need it.)
        ASSERT_TRUE(spinUntil([&] { return gw.control->messagesWithCode(227).size() >= echoes + 1; }));
        ASSERT_TRUE(settled(zc::kStateLogin));
        EXPECT_EQ(session.viewerTicket(), asked);  // no viewer asked for
        EXPECT_FALSE(st.dopresent_flag);
        EXPECT_FALSE(app_->controller().video().pollerRunning());
    }
    // Nothing of the presentation remains on the server.
    EXPECT_TRUE(spinUntil([this] { return zev::server::rfbClientCount(serverState()) == 0; }));
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "State" + std::to_string(std::get<0>(info.param).state) + "_" + stopName(std::get<1>(info.param));
}

// Every stop in every state, except closing a viewer while none is connected yet.
std::vector<Case> everyStopThatCanHappen() {
    std::vector<Case> cases;
    for (const Where& where : kStates)
        for (const Stop how : kStops)
            if (!(where.state == zc::kStateVNCWait && how == Stop::ViewerClosed)) cases.emplace_back(where, how);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStateEveryStop, StopWins, ::testing::ValuesIn(everyStopThatCanHappen()), caseName);

}  // namespace
