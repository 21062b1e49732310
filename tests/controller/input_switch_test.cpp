// Projector input switching on a logged-in session against the simulated
// gateway: the 111 requests it records, the 112 answers that tick both
// windows' items and return the session where it was, a second request over a
// pending one, and the time-out of an unanswered one (after which Stop works).
#include "controller/input_switch.h"

#include <QCoreApplication>

#include "controller/request_timeouts.h"
#include "controller/session_fixture.h"

namespace zev::test {
namespace {

using controller::InputSwitch;
using Fields = std::vector<std::string>;
namespace zc = zev::controller;

class InputSwitchTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        settings().inputSwitchTimeoutMs = 60000;
        timeouts = std::make_unique<controller::RequestTimeouts>(*session);
        hooks.onStateEntered = [this](int st) { timeouts->stateEntered(st); };
        input = std::make_unique<InputSwitch>(*session, [this](const std::string& menu, const std::string& at) {
            popUps.push_back(menu + "@" + at);
        });
    }
    void TearDown() override {
        input.reset();
        hooks.onStateEntered = nullptr;
        timeouts.reset();
        SessionFixture::TearDown();
    }
    // Waits for state `s` while serving the main thread, where the time-outs run.
    bool waitState(int s) {
        const auto end = std::chrono::steady_clock::now() + kEventCeiling;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (ui.waitFor([&](const FakeUi&) { return state.fsmState == s && session->fsmIdle(); },
                           std::chrono::milliseconds(10)))
                return true;
        }
        return false;
    }
    // Logs in and presents full screen (state 5).
    void present() {
        login();
        state.current_mode = 0;
        session->doPresent(0);
        ASSERT_TRUE(gw.waitForCode(100));
        gw.sendMessage({"200", "", "", "", "5900"});
        ASSERT_TRUE(waitState(zc::kStateVNCPlay));
    }
    // The request field of the n-th 111 the gateway received.
    std::string request(size_t n) {
        EXPECT_TRUE(gw.waitForCode(111, n + 1));
        const auto m = gw.messagesWithCode(111);
        return m.size() > n ? m[n].fields.at(1) : "";
    }
    bool ticks(bool network, bool vga) {
        return ui.isChecked("present_control_VGA1") == network && ui.isChecked("video_control_VGA1") == network &&
               ui.isChecked("present_control_VGA2") == vga && ui.isChecked("video_control_VGA2") == vga;
    }
    // Sends a 112 and waits until the session has taken it (a later echo is answered).
    void answer(const char* input112) {
        const size_t echoes = gw.messagesWithCode(227).size();
        gw.sendMessage({"112", input112});
        gw.sendMessage({"107"});
        ASSERT_TRUE(gw.waitForCode(227, echoes + 1));
        ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return session->fsmIdle(); }));
    }

    std::unique_ptr<controller::RequestTimeouts> timeouts;
    std::unique_ptr<InputSwitch> input;
    std::vector<std::string> popUps;
};

TEST_F(InputSwitchTest, ToggleWhilePresentingReturnsToPresentingAndStopStillWorks) {
    present();
    input->doVGA_VNCChange();
    EXPECT_EQ(state.fsmState, zc::kStateVGAVNCInvert);
    EXPECT_EQ(state.prevState, zc::kStateVNCPlay);
    EXPECT_EQ(request(0), "3");
    EXPECT_EQ(gw.messagesWithCode(111).at(0).fields, (Fields{"111", "3", "Alice", "127.0.0.1"}));
    answer("2");
    EXPECT_EQ(state.fsmState, zc::kStateVNCPlay);
    EXPECT_TRUE(ticks(false, true));

    session->doPresent_stop();
    ASSERT_TRUE(gw.waitForCode(130));
    ASSERT_TRUE(waitState(zc::kStateLogin));
}

TEST_F(InputSwitchTest, SelectionsFollowTheTicksAndSkipTheInputInForce) {
    login();
    // Neither ticked (no query answered yet): "VGA" asks for the network picture.
    input->doVGA_VNCmenuState1();
    EXPECT_EQ(state.fsmState, zc::kStateVNCResume);
    EXPECT_EQ(state.vgaState, zc::kStateLogin);
    EXPECT_EQ(request(0), "1");
    EXPECT_TRUE(ticks(true, false));
    answer("1");
    EXPECT_EQ(state.fsmState, zc::kStateLogin);

    // Network ticked: selecting it again sends nothing; selecting VGA asks for VGA.
    input->doVGA_VNCmenuState();
    input->doVGA_VNCmenuState1();
    EXPECT_EQ(state.fsmState, zc::kStateVGAPlay);
    EXPECT_EQ(request(1), "2");
    EXPECT_TRUE(ticks(false, true));
    // A 112 for the other input leaves the request waiting.
    answer("1");
    EXPECT_EQ(state.fsmState, zc::kStateVGAPlay);
    answer("2");
    EXPECT_EQ(state.fsmState, zc::kStateLogin);
    input->doVGA_VNCmenuState1();  // VGA ticked already
    gw.sendMessage({"107"});
    ASSERT_TRUE(gw.waitForCode(227, 4));
    EXPECT_EQ(gw.messagesWithCode(111).size(), 2u);
}

TEST_F(InputSwitchTest, MenusQueryTheInputAndOpen) {
    present();
    input->doPresentMenu();
    EXPECT_EQ(state.fsmState, zc::kStateMenuVGAVNC);
    EXPECT_EQ(request(0), "0");
    EXPECT_EQ(popUps, (Fields{"menuButton1@menuButton"}));
    answer("3");  // neither input: the query goes on waiting
    EXPECT_EQ(state.fsmState, zc::kStateMenuVGAVNC);
    answer("2");
    EXPECT_EQ(state.fsmState, zc::kStateVNCPlay);
    EXPECT_TRUE(ticks(false, true));

    // While a video plays the video menu's query goes out directly, the state stays.
    state.fsmState = zc::kStateVideoPlay;
    input->doVideoMenu();
    EXPECT_EQ(request(1), "0");
    EXPECT_EQ(state.fsmState, zc::kStateVideoPlay);
    EXPECT_EQ(popUps.back(), "menuButton2@videoMenuButton");
    answer("1");
    EXPECT_TRUE(ticks(true, false));
    EXPECT_EQ(state.fsmState, zc::kStateVideoPlay);

    input->dopresentminimize();
    EXPECT_TRUE(ui.isMinimized("presentWindow"));
    input->dovideominimize();
    EXPECT_TRUE(ui.isMinimized("videoWindow"));
}

TEST_F(InputSwitchTest, ASecondRequestKeepsTheFirstReturnState) {
    present();
    input->doVGA_VNCChange();
    input->doPresentMenu();  // while the toggle is pending
    EXPECT_EQ(state.menuVGAState, zc::kStateVNCPlay);
    input->doVGA_VNCmenuState1();
    EXPECT_EQ(state.vgaState, zc::kStateVNCPlay);
    EXPECT_EQ(request(2), "1");
    answer("1");
    EXPECT_EQ(state.fsmState, zc::kStateVNCPlay);
}

TEST_F(InputSwitchTest, AnUnansweredRequestGivesUpAndStopStillWorks) {
    settings().inputSwitchTimeoutMs = 300;
    present();
    // The gateway never answers.
    input->doVGA_VNCChange();
    EXPECT_EQ(state.fsmState, zc::kStateVGAVNCInvert);
    ASSERT_TRUE(waitState(zc::kStateVNCPlay));
    // The next request gives up the same way.
    input->doPresentMenu();
    EXPECT_EQ(state.fsmState, zc::kStateMenuVGAVNC);
    ASSERT_TRUE(waitState(zc::kStateVNCPlay));
    // Each time-out told the user once.
    EXPECT_EQ(countAlerts("input_noanswer"), 2);
    session->doPresent_stop();
    ASSERT_TRUE(gw.waitForCode(130));
    ASSERT_TRUE(waitState(zc::kStateLogin));
    // A late answer changes the ticks of no state.
    answer("2");
    EXPECT_EQ(state.fsmState, zc::kStateLogin);
    EXPECT_EQ(countAlerts("input_noanswer"), 2);
}

}  // namespace
}  // namespace zev::test
