// A request the gateway leaves unanswered gives up after its time-out. The
// real application presents to a simulated gateway that answers as a gateway
// does but holds one answer back; the time-outs are short. The windows come
// back usable, the user is told exactly once, and the answer, sent late,
// starts nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <algorithm>
#include <memory>
#include <string>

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

// The request left unanswered: the state it waits in, the code whose answer
// is held back, the message the user gets, and the state the session returns to.
struct Unanswered {
    int state;
    int held;
    const char* key;
    int back;
};

constexpr Unanswered kRequests[] = {
        {zc::kStateVNCWait, 100, "VNC_s1", zc::kStateLogin},
        {zc::kStateVideoWait, 100, "video_s1", zc::kStateVNCPlay},
        {zc::kStateVideoCloseWait, 131, "video_noanswer", zc::kStateVNCPlay},
        {zc::kStateVideoPauseWait, 101, "video_noanswer", zc::kStateVNCPlay},
        {zc::kStateVideoPauseResume, 102, "video_noanswer", zc::kStateVNCPlay},
        {zc::kStateVGAPlay, 111, "input_noanswer", zc::kStateVNCPlay},
        {zc::kStateVNCResume, 111, "input_noanswer", zc::kStateVNCPlay},
        {zc::kStateVGAVNCInvert, 111, "input_noanswer", zc::kStateVNCPlay},
        {zc::kStateMenuVGAVNC, 111, "input_noanswer", zc::kStateVNCPlay},
};

bool isVideo(int st) { return st >= zc::kStateVideoWait && st <= zc::kStateVideoPauseResume; }

class RequestTimeout : public zev::test::ScreenAppTest, public ::testing::WithParamInterface<Unanswered> {
protected:
    void SetUp() override {
        ScreenAppTest::SetUp();
        useMemoryScreen("request-timeout");
        auto& s = zev::settings();
        s.playTimePollMs = 50;
        // The requests on the way to the one under test are answered; a slow
        // machine can't make them give up. That one's time-out is short.
        s.requestTimeoutMs = zev::test::kEventCeilingMs;
        s.inputSwitchTimeoutMs = zev::test::kEventCeilingMs;
        paint(0xFF0000, 0x0000FF);
    }

    bool enabled(const char* name) {
        auto* b = control<QAbstractButton>(name);
        return b && b->isEnabled();
    }
    // Short, so the test sees it expire; nothing waits for it to pass. Taken
    // when the request is sent.
    static void shortTimeouts() {
        auto& s = zev::settings();
        s.requestTimeoutMs = 300;
        s.inputSwitchTimeoutMs = 300;
    }
    // Sends the request whose answer the gateway holds back, the only one
    // with a short time-out.
    void ask(ControlGateway& gw, RfbViewer& viewer, const Unanswered& r) {
        if (r.state == zc::kStateVNCWait) {
            gw.withhold(100);
            shortTimeouts();
            click("presentButton");
            return;
        }
        click("presentButton");
        ASSERT_TRUE(settled(zc::kStateVNCPlay));
        ASSERT_NO_FATAL_FAILURE(zev::test::connectViewer(viewer, 1 << 20, fb_));
        if (!isVideo(r.state)) {
            gw.withhold(r.held);
            shortTimeouts();
            if (r.state == zc::kStateVGAPlay) {
                app_->ui().setChecked("present_control_VGA1", true);
                act("present_control_VGA2");
            } else if (r.state == zc::kStateVNCResume) {
                act("present_control_VGA2");
            } else if (r.state == zc::kStateVGAVNCInvert) {
                act("doVGA_VNCChange");
            } else {
                act("menuButton");
            }
            return;
        }
        // A video: the window, then the start as a chosen file's would be. No
        // movie length is known here, so play times stay unanswered: the first
        // would end the video.
        gw.withhold(250);
        act("openVideoButton");
        ASSERT_TRUE(visible("videoWindow"));
        auto& st = zc::sessionState();
        st.doplayvideo_firstplay_flag = true;
        st.doPresentandPlayVideo_flag = true;
        if (r.state == zc::kStateVideoWait) {
            gw.withhold(100);
            shortTimeouts();
        }
        app_->controller().session().runEvent("701");
        if (r.state == zc::kStateVideoWait) return;
        ASSERT_TRUE(settled(zc::kStateVideoPlay));
        gw.withhold(r.held);
        if (r.state == zc::kStateVideoCloseWait) {
            shortTimeouts();
            act("stopVideoButton");
            return;
        }
        if (r.state == zc::kStateVideoPauseWait) shortTimeouts();
        act("playVideoButton");  // pause
        if (r.state == zc::kStateVideoPauseWait) return;
        ASSERT_TRUE(settled(zc::kStateVideoPause));
        shortTimeouts();
        act("playVideoButton");  // resume
    }
    // How many alerts showed `key`'s text.
    long shown(const char* key) { return std::count(alerts.texts.begin(), alerts.texts.end(), msg(key)); }

    std::unique_ptr<RfbFramebuffer> fb_;
};

TEST_P(RequestTimeout, GivesUpOnceWithUsableWindowsAndTheLateAnswerStartsNothing) {
    const Unanswered r = GetParam();
    auto gw = gateway("127.0.0.62", "Room T");
    RfbViewer viewer("127.0.0.62");
    ASSERT_TRUE(viewer.ok());
    gw.control->answerLikeGateway(viewer.port());
    ASSERT_NO_FATAL_FAILURE(startAndLogin(*gw.control));
    ASSERT_NO_FATAL_FAILURE(ask(*gw.control, viewer, r));
    auto& session = app_->controller().session();
    const auto asked = session.viewerTicket();
    ASSERT_TRUE(spinUntil([&] { return gw.control->heldCount(r.held) > 0; }));

    // The time-out: one message, the session back where it can go on.
    ASSERT_TRUE(spinUntil([&] { return !alerts.texts.empty() && settledIn(r.back); }))
            << "state " << state() << ", alerts " << alerts.texts.size();
    EXPECT_EQ(shown(r.key), 1) << msg(r.key);
    EXPECT_EQ(alerts.texts.size(), 1u);
    auto& st = zc::sessionState();
    if (r.back == zc::kStateLogin) {
        EXPECT_TRUE(visible("presentWindow"));
        EXPECT_TRUE(enabled("presentButton"));
        EXPECT_FALSE(st.dopresent_flag);
    } else {
        EXPECT_TRUE(enabled("presentButton_Stop"));
    }
    if (isVideo(r.state)) {
        // The video ended: the picture shows again, play works, the poll is over.
        EXPECT_FALSE(st.doplayvideo_firstplay_flag);
        EXPECT_FALSE(st.isBlank);
        EXPECT_TRUE(enabled("playVideoButton"));
        EXPECT_TRUE(spinUntil([&] { return !app_->controller().video().pollerRunning(); }));
        if (r.state != zc::kStateVideoCloseWait) {
            EXPECT_TRUE(spinUntil([&] { return !gw.control->messagesWithCode(131).empty(); }));
        }
    }

    // The held answer comes late; a keep-alive question the client must
    // answer after it shows it was handled.
    const auto echoes = gw.control->messagesWithCode(227).size();
    const auto videoRequests = gw.control->messagesWithCode(100).size();
    EXPECT_GT(gw.control->releaseHeld(r.held), 0u);
    gw.control->sendMessage({"107"});
    ASSERT_TRUE(spinUntil([&] { return gw.control->messagesWithCode(227).size() >= echoes + 1; }));
    ASSERT_TRUE(settled(r.back));
    EXPECT_EQ(session.viewerTicket(), asked);  // no viewer asked for
    EXPECT_FALSE(app_->controller().video().pollerRunning());
    EXPECT_EQ(gw.control->messagesWithCode(100).size(), videoRequests);
    EXPECT_EQ(alerts.texts.size(), 1u);
    if (r.state == zc::kStateVNCWait) {
        EXPECT_EQ(zev::server::rfbClientCount(serverState()), 0);
    }

    if (isVideo(r.state)) {
        // The video window's way back to the present window.
        ASSERT_TRUE(visible("videoWindow"));
        ASSERT_TRUE(enabled("videoBackButton"));
        click("videoBackButton");
        EXPECT_TRUE(spinUntil([&] { return visible("presentWindow") && !visible("videoWindow"); }));
    }
}

std::string caseName(const ::testing::TestParamInfo<Unanswered>& info) {
    return "State" + std::to_string(info.param.state) + "_Held" + std::to_string(info.param.held);
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, RequestTimeout, ::testing::ValuesIn(kRequests), caseName);

}  // namespace
