// Controls by session state, as a table: state (and its inputs) x control -> enabled.
#include <gtest/gtest.h>

#include <map>

#include "controller/controls_by_state.h"
#include "controller/null_session_hooks.h"
#include "controller/session_hooks.h"
#include "controller/session_state.h"
#include "support/fake_ui.h"

namespace zev::controller {
namespace {

struct Inputs {
    int state;
    int loginCode = 42;
    bool noDriver = false;
    bool resume = false;
    int modeFlag = -1;  // one mode flag set, -1 none
};

ControlInputs make(const Inputs& i) {
    ControlInputs c;
    c.state = i.state;
    c.loginCode = i.loginCode;
    c.noSupportVideoDriver = i.noDriver;
    c.resumeStopPresent = i.resume;
    if (i.modeFlag >= 0) c.modeFlags[i.modeFlag] = true;
    return c;
}

// 'y' enabled, 'n' disabled, '-' not changed.
char cell(const Inputs& i, const std::string& control) {
    for (const auto& [c, on] : controlsForState(make(i)))
        if (c == control) return on ? 'y' : 'n';
    return '-';
}

TEST(ControlsByState, Table) {
    struct Case {
        Inputs in;
        const char* control;
        char expected;
    };
    const Case cases[] = {
            {{1}, "searchButton", 'y'},
            {{1}, "loginButton", 'y'},
            {{1}, "presentButton", '-'},
            {{2}, "searchButton", 'n'},
            {{2}, "loginButton", 'y'},
            {{3}, "presentButton", 'y'},
            {{3}, "present_4_button", 'y'},
            {{3}, "Menu_presentPlay", 'y'},
            {{3}, "presentButton_Stop", 'n'},
            {{3}, "present_projection_blank", 'n'},
            {{3}, "searchButton", '-'},
            {{3}, "playVideoButton", '-'},
            {{3, -1}, "presentButton", 'n'},
            {{3, 42, true}, "present_1_button", 'n'},
            {{3, 42, false, true}, "Menu_presentPlay", 'n'},
            {{4}, "presentButton", 'n'},
            {{4}, "Menu_presentStop", 'n'},
            {{5}, "presentButton", 'y'},
            {{5}, "present_3_button", 'y'},
            {{5, -1, false, false, 2}, "present_2_button", 'y'},
            {{5, -1, false, false, 2}, "present_1_button", 'n'},
            {{5, -1, false, false, 2}, "presentButton", 'n'},
            {{5, -1, false, false, 0}, "presentButton", 'y'},
            {{5}, "Menu_presentPlay", 'n'},
            {{5}, "Menu_presentStop", 'y'},
            {{5}, "present_projection_pause", 'y'},
            {{5}, "playVideoButton", 'y'},
            {{5}, "stopVideoButton", 'n'},
            {{5}, "videoSlider", 'n'},
            {{5}, "selectVideoFileButton", 'y'},
            {{5}, "Present_OpenFile_Item", 'y'},
            {{3}, "Present_OpenFile_Item", 'n'},
            {{1}, "Present_OpenFile_Item", 'n'},
            {{9}, "Present_OpenFile_Item", '-'},
            {{7}, "playVideoButton", 'n'},
            {{7}, "stopVideoButton", 'y'},
            {{7}, "video_projection_stopItem", 'y'},
            {{7}, "videoSlider", '-'},
            {{8}, "stopVideoButton", 'n'},
            {{8}, "volume_DownButton", 'y'},
            {{8}, "videoSlider", '-'},
            {{9}, "video_projection_pauseItem", 'y'},
            {{9}, "video_projection_playItem", 'n'},
            {{9}, "videoSlider", 'y'},
            {{12}, "video_projection_pauseItem", 'y'},
            {{10}, "playVideoButton", 'n'},
            {{10}, "video_projection_pauseItem", 'n'},
            {{11}, "video_projection_playItem", 'y'},
            {{11}, "Menu_selectVideoFile", 'n'},
            {{18}, "presentButton", '-'},
            {{16}, "searchButton", '-'},
            {{6}, "loginButton", '-'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.in.state) + " " + c.control);
        EXPECT_EQ(cell(c.in, c.control), c.expected);
    }
    for (int s : {16, 17, 18, 19, 20, 0, 6, 13, 21}) EXPECT_TRUE(controlsForState(make({s})).empty()) << s;
}

TEST(ControlsByState, RefreshInStateThreeClearsServerDeathFlagSoNextOneMayPresent) {
    test::FakeUi ui;
    SessionState st;
    st.fsmState = kStateLogin;
    st.iLoginCode = 7;
    st.ResumeStopPresent_mode = true;
    setButtons(ui, st);
    EXPECT_FALSE(ui.isEnabled("presentButton"));
    EXPECT_FALSE(st.ResumeStopPresent_mode);
    setButtons(ui, st);
    EXPECT_TRUE(ui.isEnabled("presentButton"));
}

TEST(ControlsByState, BroadcastWindowTakesPresentingAwayAndGivesStateControlsBack) {
    test::FakeUi ui;
    SessionState st;
    test::NullSessionHooks hooks;
    st.fsmState = kStateVNCPlay;
    st.iLoginCode = 7;
    setBCMode(ui);
    EXPECT_FALSE(ui.isEnabled("presentButton_Stop"));
    EXPECT_FALSE(ui.isEnabled("show_broadcast"));
    setNormalMode(ui, st, hooks);
    EXPECT_TRUE(ui.isEnabled("presentButton_Stop"));
    EXPECT_TRUE(ui.isEnabled("show_broadcast"));
    EXPECT_TRUE(ui.isEnabled("Audio_Item"));
    EXPECT_FALSE(ui.isEnabled("Menu_presentPlay"));
    EXPECT_EQ(ui.image("sendSoundBtn"), "top-1_off_05.gif");
}

}  // namespace
}  // namespace zev::controller
