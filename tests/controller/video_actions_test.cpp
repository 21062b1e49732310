// The video window's controls reach the video playback through the
// controller, and the stop button acts in every state (in state 9 it stops
// the video and presenting).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zev::test
