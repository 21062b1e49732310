// The video window's controls reach the video playback through the
// controller, and the stop button acts in every state (in state 9 it stops
// the video and presenting).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "controller/controller_fixture.h"
#include "httpm/httpm_main.h"

namespace zev::test {
namespace {

using VideoActions = ControllerFixture;

TEST_F(VideoActions, TheStopButtonStopsAPlayingVideo) {
    auto& c = make();
    auto& st = c.state();
    st.fsmState = controller::kStateVideoPlay;
    st.doplayvideo_firstplay_flag = true;
    st.dopresent_flag = true;
    httpm::httpd_set_filename("/tmp/some-video.avi");
    c.performAction("presentButton_Stop");
    // A stop wins: the video ends (131, no connection here) and so does presenting.
    EXPECT_EQ(st.fsmState, controller::kStateLogin);
    EXPECT_FALSE(st.doplayvideo_firstplay_flag);
    EXPECT_EQ(httpm::httpd_filename(), "");
    EXPECT_TRUE(st.dopresent_stop_flag);
    EXPECT_FALSE(st.dopresent_flag);
    // In another state the stop still runs (its 130 finds no row there).
    st.fsmState = controller::kStateLogin;
    st.dopresent_flag = true;
    c.performAction("Menu_presentStop");
    EXPECT_EQ(st.fsmState, controller::kStateLogin);
    EXPECT_FALSE(st.dopresent_flag);
}

// Another process's "httpStop" stops the video, as the stop button does.
TEST_F(VideoActions, AnotherProcessesStopRequestStopsTheVideo) {
    auto& c = make();
    auto& st = c.state();
    EXPECT_FALSE(httpStop->post());  // nothing listens before launching has finished
    c.applicationDidFinishLaunching();
    EXPECT_TRUE(httpStop->started);
    st.fsmState = controller::kStateVideoPlay;
    st.doplayvideo_firstplay_flag = true;
    httpm::httpd_set_filename("/tmp/some-video.avi");
    ASSERT_TRUE(httpStop->post());
    EXPECT_EQ(st.fsmState, controller::kStateVideoCloseWait);
    EXPECT_FALSE(st.doplayvideo_firstplay_flag);
    EXPECT_EQ(httpm::httpd_filename(), "");
}

TEST_F(VideoActions, WindowRepeatAndVolumeControls) {
    auto& c = make();
    auto& st = c.state();
    st.fsmState = controller::kStateVNCPlay;
    st.iLoginCode = 7;
    c.performAction("openVideoButton");
    EXPECT_TRUE(ui.isWindowVisible("videoWindow"));
    EXPECT_EQ(ui.text("signal_video"), "0007");
    EXPECT_TRUE(st.doOpenVideoDialog_flag);
    // A checkable item has toggled itself: the other follows.
    ui.setChecked("video_projection_repeatItem", true);
    c.performAction("video_projection_repeatItem");
    EXPECT_TRUE(ui.isChecked("Present_Repeat_Item"));
    ui.setChecked("Present_Repeat_Item", false);
    c.performAction("Present_Repeat_Item");
    EXPECT_FALSE(ui.isChecked("video_projection_repeatItem"));
    ui.setValue("volumeSlider", 5);
    c.performAction("volume_UpButton");
    EXPECT_EQ(ui.value("volumeSlider"), 6);
    c.performAction("volume_DownButton");
    c.performAction("volume_DownButton");
    EXPECT_EQ(ui.value("volumeSlider"), 4);
    // Play without a chosen movie.
    c.performAction("playVideoButton");
    EXPECT_EQ(ui.alerts().back().text, "video_s10");
    c.performAction("stopVideoButton");
    st.fsmState = controller::kStateVNCPlay;
    ui.setVisible("videoWindow", true);
    c.video().doCloseVideoDialog();
    EXPECT_FALSE(ui.isWindowVisible("videoWindow"));
    EXPECT_FALSE(st.doOpenVideoDialog_flag);
}

// The video file server's port held by another program: choosing Play
// video... says so, naming the port and the setting that changes it, and
// opens no window the gateway could not be served from; with the port free
// the window opens.
TEST_F(VideoActions, AHeldHttpPortIsToldWhenPlayVideoIsChosen) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "port held" : "port free");
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
        const uint16_t port = ntohs(a.sin_port);
        if (held)
            ASSERT_EQ(::listen(holder, 1), 0);
        else
            ::close(holder);  // free again: the server takes it
        const uint16_t savedPort = settings().httpPort;
        settings().httpPort = port;
        realHttp = true;
        auto& c = make();
        c.applicationDidFinishLaunching();
        settings().httpPort = savedPort;
        EXPECT_EQ(httpm::httpRunning(), !held);
        c.state().fsmState = controller::kStateVNCPlay;
        for (const char* action : {"openVideoButton", "Present_OpenFile_Item"}) {
            const size_t before = ui.alerts().size();
            c.performAction(action);
            if (held) {
                ASSERT_EQ(ui.alerts().size(), before + 1) << action;
                const std::string text = ui.alerts().back().text;
                EXPECT_NE(text.find("port " + std::to_string(port)), std::string::npos) << text;
                EXPECT_NE(text.find("ZEV_HTTP_PORT"), std::string::npos) << text;
                EXPECT_FALSE(ui.isWindowVisible("videoWindow")) << action;
                EXPECT_FALSE(c.state().doOpenVideoDialog_flag) << action;
            } else {
                EXPECT_EQ(ui.alerts().size(), before) << action;
                EXPECT_TRUE(ui.isWindowVisible("videoWindow")) << action;
            }
        }
        controller_.reset();
        httpm::stopHttpThread();
        if (held) ::close(holder);
    }
}

}  // namespace
}  // namespace zev::test
