// Presenting requests, the gateway's remote commands, and the rows of the
// state machine, run against a live connection so each written message is
// checked on the wire.
#include <thread>

#include "controller/session_fixture.h"
#include "controller/session_state_machine.h"

namespace zev::test {
namespace {

using controller::FieldList;
using controller::Origin;
using Fields = std::vector<std::string>;

using SessionPresent = SessionFixture;

TEST_F(SessionPresent, PresentEventWritesExactRequestAndViewerPortConnects) {
    login();
    state.current_mode = 0;
    session->doPresent(0);
    ASSERT_TRUE(gw.waitForCode(100));
    EXPECT_EQ(gw.messagesWithCode(100).at(0).raw,
              "100\nZEV1\nAlice\nLinux\nAlice\n1024x768\nP\nQXWT\nL\n127.0.0.1\n\x1A\n");
    EXPECT_EQ(state.fsmState, controller::kStateVNCWait);

    // A viewer port outside 1-65535 fails the request as a refusal does:
    // the user is told, the session is back in state 3, and both the
    // gateway's next 350 and the user's next present work.
    int requests = 1, refusals = 0;
    for (const char* port : {"0", "70000", "", "x"}) {
        gw.sendMessage({"200", "", "", "", port});
        ASSERT_TRUE(waitState(controller::kStateLogin)) << port;
        EXPECT_EQ(countAlerts("VNC_s1"), ++refusals) << port;
        EXPECT_FALSE(state.dopresentbutton_flag) << port;
        EXPECT_TRUE(hooks.calls().empty()) << port;
        if (refusals % 2)
            gw.sendMessage({"350", "P"});
        else
            session->doPresent(0);
        ASSERT_TRUE(gw.waitForCode(100, ++requests)) << port;
        ASSERT_TRUE(waitState(controller::kStateVNCWait)) << port;
    }

    gw.sendMessage({"200", "", "", "", "65535"});
    ASSERT_TRUE(waitState(controller::kStateVNCPlay));
    EXPECT_EQ(hooks.calls(), (Fields{"connect 127.0.0.2:65535"}));
    EXPECT_TRUE(ui.isEnabled("presentButton_Stop"));
}

TEST_F(SessionPresent, RemotePresentInOpenLoginPresentsInThatQuarter) {
    login("", /*openLogin=*/true);
    gw.sendMessage({"350", "P2"});
    ASSERT_TRUE(gw.waitForCode(100));
    EXPECT_EQ(gw.messagesWithCode(100).at(0).raw,
              "100\nZEV1\nAlice\nLinux\nAlice\n1024x768\nP2\nQXWT\nW\n127.0.0.1\n\x1A\n");
    EXPECT_EQ(state.current_mode, 2);
    gw.sendMessage({"200", "", "", "", "5900"});
    ASSERT_TRUE(waitState(controller::kStateVNCPlay));
    EXPECT_TRUE(ui.isEnabled("present_2_button"));
    EXPECT_FALSE(ui.isEnabled("present_1_button"));
    EXPECT_FALSE(ui.isEnabled("presentButton"));

    // The gateway's 350 CLOSEUSER stops: 130 written, back to state 3.
    gw.sendMessage({"350", "CLOSEUSER"});
    ASSERT_TRUE(gw.waitForCode(130));
    EXPECT_EQ(gw.messagesWithCode(130).at(0).fields, (Fields{"130", "CLOSEUSER", "Alice", "127.0.0.1"}));
    ASSERT_TRUE(waitState(controller::kStateLogin));
    // The stop action finishes its steps after the run.
    EXPECT_TRUE(ui.waitFor([&](const FakeUi&) { return state.dopresent_stop_flag.load(); }));
    EXPECT_FALSE(state.dopresent_flag);
}

TEST_F(SessionPresent, RemotePresentDoesNothingWithoutDisplaySupport) {
    login();
    state.noSupportVideoDriver = true;
    gw.sendMessage({"350", "P2"});
    gw.sendMessage({"107"});
    ASSERT_TRUE(gw.waitForCode(227));
    EXPECT_TRUE(gw.messagesWithCode(100).empty());
    EXPECT_FALSE(state.mod2_flag);
}

TEST_F(SessionPresent, GatewayMessagesNeverPoseAsUserEvents) {
    login();
    for (const char* code : {"100", "105", "111", "130", "701", "702", "703"}) gw.sendMessage({code});
    gw.sendMessage({"107"});
    ASSERT_TRUE(gw.waitForCode(227));
    EXPECT_EQ(state.fsmState, controller::kStateLogin);
    // Only the login request and the echo answer were written.
    EXPECT_EQ(gw.messages().size(), 2u);
}

TEST_F(SessionPresent, VncRejectReturnsToStateThreeWhateverTheState) {
    login();
    session->doPresent(0);
    gw.sendMessage({"850x"});  // exact text only: ignored
    gw.sendMessage({"850"});
    ASSERT_TRUE(waitState(controller::kStateLogin));
    EXPECT_FALSE(state.dopresentbutton_flag);
    EXPECT_FALSE(ui.isEnabled("present_display_changeresolution_1024x768"));
}

// One row of the state machine: from `from`, run `fields` from `origin`; expect
// the state `to`, the message `written` on the wire (0: nothing), and the alert `alert`.
struct Row {
    int from;
    Origin origin;
    Fields fields;
    int to;
    int written;
    const char* alert;
};

TEST_F(SessionPresent, TransitionTable) {
    const Row rows[] = {
            {3, Origin::Gateway, {"600", "OK", "800x600"}, 3, 0, ""},  // already logged in: ignored
            {4, Origin::Gateway, {"230"}, 3, 0, "VNC_s2"},
            {4, Origin::Gateway, {"300"}, 3, 0, "VNC_s1"},
            {5, Origin::Gateway, {"CLOSEUSER", "0001"}, 3, 0, ""},
            {5, Origin::Gateway, {"CLOSEUSER", "123"}, 5, 0, ""},
            {5, Origin::UserEvent, {"130"}, 3, 130, ""},
            {5, Origin::UserEvent, {"701"}, 7, 100, ""},
            {5, Origin::Gateway, {"777"}, 3, 0, ""},
            {7, Origin::Gateway, {"200"}, 9, 0, ""},
            {7, Origin::Gateway, {"300"}, 5, 0, "VNC_s1"},
            {8, Origin::Gateway, {"230x", "000"}, 8, 0, ""},
            {8, Origin::Gateway, {"230", "000"}, 5, 0, ""},
            {9, Origin::UserEvent, {"702"}, 10, 101, ""},
            {9, Origin::UserEvent, {"130"}, 3, 131, ""},  // a stop wins: 131, then 130, presenting ends
            {9, Origin::Gateway, {"130"}, 9, 0, ""},
            {9, Origin::Gateway, {"230", "574"}, 5, 0, ""},
            {9, Origin::Gateway, {"230", "575"}, 5, 0, "video_s1"},
            {9, Origin::Gateway, {"230", "573"}, 5, 0, "video_s2"},
            {10, Origin::Gateway, {"220", "PAUSED"}, 11, 0, ""},
            {10, Origin::Gateway, {"220", "PAUSEDX"}, 10, 0, ""},
            {11, Origin::UserEvent, {"703"}, 8, 131, ""},
            {11, Origin::UserEvent, {"701"}, 12, 102, ""},
            {12, Origin::Gateway, {"220"}, 9, 0, ""},
            {16, Origin::UserEvent, {"111"}, 16, 111, ""},
            {16, Origin::Gateway, {"112", "2"}, 3, 0, ""},
            {17, Origin::Gateway, {"112", "2"}, 17, 0, ""},
            {19, Origin::Gateway, {"112", "2"}, 5, 0, ""},
            {20, Origin::Gateway, {"112", "3"}, 20, 0, ""},
            {20, Origin::Gateway, {"112x", "2"}, 20, 0, ""},
            {20, Origin::Gateway, {"112", "1"}, 9, 0, ""},
            {18, Origin::Gateway, {"CLOSEUSER", "123"}, 18, 0, ""},
            {18, Origin::UserEvent, {"130"}, 3, 130, ""},
            {6, Origin::Gateway, {"200"}, 6, 0, ""},
    };
    login();
    state.vgaState = 3;
    state.prevState = 5;
    state.menuVGAState = 9;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " " + r.fields[0]);
        const auto before = gw.messages().size();
        const auto alertsBefore = ui.alerts().size();
        state.fsmState = r.from;
        session->runFSM(FieldList(r.fields), r.origin);
        EXPECT_EQ(state.fsmState, r.to);
        // A marker message shows the wire is drained up to here.
        session->send(controller::encodeMessage({"998", "mark"}));
        ASSERT_TRUE(gw.waitFor([&] {
            const auto m = gw.messages();
            for (auto i = before; i < m.size(); ++i)
                if (m[i].fields.size() > 1 && m[i].fields[1] == "mark") return true;
            return false;
        }));
        const auto msgs = gw.messages();
        if (r.written) {
            EXPECT_EQ(msgs.at(before).code(), r.written);
        } else {
            EXPECT_EQ(msgs.at(before).code(), 998);
        }
        const auto alerts = ui.alerts();
        if (*r.alert) {
            ASSERT_EQ(alerts.size(), alertsBefore + 1);
            EXPECT_EQ(alerts.back().text, r.alert);
        } else {
            EXPECT_EQ(alerts.size(), alertsBefore);
        }
    }
    // 131 is written without an end mark.
    EXPECT_EQ(gw.messagesWithCode(131).at(0).raw, "131\nAlice\n127.0.0.1\n");
}

TEST_F(SessionPresent, PausedTailFreezesAndLiftsBlank) {
    login();
    state.fsmState = 18;
    state.change_mode = 1;
    state.current_mode = 1;
    state.dopresent_blank_flag = true;
    ui.setChecked("present_projection_blank", true);
    session->runFSM(FieldList(), Origin::UserEvent);
    EXPECT_EQ(state.fsmState, 18);
    EXPECT_TRUE(state.dopresent_pause_flag);
    EXPECT_TRUE(state.isPause);
    EXPECT_FALSE(state.dopresent_blank_flag);
    EXPECT_FALSE(ui.isChecked("present_projection_blank"));
}

TEST_F(SessionPresent, ServerDeathKeepsLoginAndDisablesPresentingOnce) {
    login();
    session->doPresent(0);
    gw.sendMessage({"200", "", "", "", "5900"});
    ASSERT_TRUE(waitState(controller::kStateVNCPlay));
    gw.sendMessage({"777"});
    ASSERT_TRUE(waitState(controller::kStateLogin));
    EXPECT_FALSE(ui.isEnabled("presentButton"));
    EXPECT_FALSE(state.ResumeStopPresent_mode);  // cleared by the refresh
    EXPECT_TRUE(hooks.called("rfbCloseAllClients"));
    session->setButtons();
    EXPECT_TRUE(ui.isEnabled("presentButton"));
    EXPECT_FALSE(gw.clientClosed());
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

TEST_F(SessionPresent, ResolutionCommandNeedsExactCodeAndWidth) {
    login();
    gw.sendMessage({"290", "1280"});
    gw.sendMessage({"2900", "800"});   // not exactly "290"
    gw.sendMessage({"290", "1280x"});  // not an exact width
    gw.sendMessage({"290", "800"});
    gw.sendMessage({"107"});
    ASSERT_TRUE(gw.waitForCode(227));
    EXPECT_EQ(hooks.calls(), (Fields{"resolution 1280", "resolution 800"}));
}

TEST_F(SessionPresent, RemoteFullScreenWithTrailingTextStillCounts) {
    login();
    gw.sendMessage({"350abc", "P"});  // leading digits count for 350
    ASSERT_TRUE(gw.waitForCode(100));
    EXPECT_EQ(gw.messagesWithCode(100).at(0).fields.at(6), "P");
    EXPECT_EQ(gw.messagesWithCode(100).at(0).fields.at(8), "W");
    EXPECT_TRUE(state.modf_flag);
}

}  // namespace
}  // namespace zev::test

namespace zev::test {

// Follow desktop: its menu item has already toggled when the action runs.
// Unticked now (it was ticked): the display goes to the ticked resolution
// item's size. Ticked now: the mode saved at login comes back, if any. The
// picture is black only while the display changes.
TEST_F(SessionPresent, FollowDesktopSwitchesToTheChosenSizeOrBackToTheSavedMode) {
    struct Case {
        bool tickedNow;
        const char* resolutionItem;  // ticked output-resolution item, or null
        bool modeSaved;
        int expectW, expectH;  // 0: no switch
        bool expectRestore;
    };
    const Case cases[] = {
            {false, "present_display_changeresolution_1400x1050", false, 1400, 1050, false},
            {false, "present_display_changeresolution_1280x800", false, 1280, 800, false},
            {false, "present_display_changeresolution_1024x768", true, 1024, 768, false},
            {false, nullptr, false, 800, 600, false},
            {true, nullptr, true, 0, 0, true},
            {true, nullptr, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        for (const char* item :
             {"present_display_changeresolution_1400x1050", "present_display_changeresolution_1280x800",
              "present_display_changeresolution_1024x768"})
            ui.setChecked(item, c.resolutionItem && std::string(item) == c.resolutionItem);
        ui.setChecked("Present_FallowDeskTop", c.tickedNow);
        state.orgModeSaved = c.modeSaved;
        int w = 0, h = 0;
        bool restored = false, blankDuringSwitch = false;
        session->dofallowdesktop(
                [&](int sw, int sh) {
                    w = sw;
                    h = sh;
                    blankDuringSwitch = state.isBlank;
                },
                [&] {
                    restored = true;
                    blankDuringSwitch = state.isBlank;
                });
        const std::string what =
                std::string(c.resolutionItem ? c.resolutionItem : "none") + (c.tickedNow ? " ticked" : " unticked");
        EXPECT_EQ(w, c.expectW) << what;
        EXPECT_EQ(h, c.expectH) << what;
        EXPECT_EQ(restored, c.expectRestore) << what;
        if (c.expectW || c.expectRestore) {
            EXPECT_TRUE(blankDuringSwitch) << what;
        }
        EXPECT_FALSE(state.isBlank) << what;
        EXPECT_FALSE(state.dopresent_blank_flag) << what;
    }
}

}  // namespace zev::test
