// Logout, the display mode saved at login, and the gateway's own logout.
#include "controller/session_fixture.h"

namespace zev::test {
namespace {

using controller::kStateDisconnected;
using controller::kStateLogin;
using controller::kStateVNCWait;
using Fields = std::vector<std::string>;

using SessionLogout = SessionFixture;

TEST_F(SessionLogout, LogoutAsksClosesRestoresAndSearchesAgain) {
    login();
    ui.answerQuestions({false});
    session->doLogout();  // "No": nothing happens
    EXPECT_EQ(state.fsmState, kStateLogin);
    EXPECT_FALSE(state.Logout_ok);
    EXPECT_FALSE(hooks.called("startSearch"));

    session->doLogout();  // "Yes"
    EXPECT_EQ(state.fsmState, kStateDisconnected);
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    const auto alerts = ui.alerts();
    ASSERT_EQ(alerts.size(), 2u);  // the two questions, no connection-lost alert
    EXPECT_TRUE(alerts[1].question);
    EXPECT_EQ(alerts[1].title, "panel_title2");
    EXPECT_EQ(alerts[1].text, "logout_s1");
    EXPECT_TRUE(hooks.called("startSearch"));
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1024x768", "restore"}));
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
    EXPECT_FALSE(ui.isWindowVisible("presentWindow"));
    EXPECT_EQ(ui.text("loginCodeField"), "");
    EXPECT_TRUE(ui.items("serverListField").empty());
    EXPECT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
    EXPECT_FALSE(state.Logout_ok);
    // Closing the connection is the logout: nothing was sent for it.
    EXPECT_EQ(gw.messages().size(), 1u);  // only the login request
}

TEST_F(SessionLogout, MenuLogoutAsksOnceThenSearchesTwice) {
    login();
    session->dopresentMenuControlSearch();
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts()[0].text, "logout_s2");
    EXPECT_EQ(state.fsmState, kStateDisconnected);
    EXPECT_TRUE(hooks.called("startSearch"));
    EXPECT_TRUE(hooks.called("startMenuSearch"));
}

TEST_F(SessionLogout, LogoutWithPresentRequestPendingStopsAtOnceAndLateOkStartsNothing) {
    login();
    session->doPresent(0);
    ASSERT_EQ(state.fsmState, kStateVNCWait);
    session->doLogout();  // the stop wins: no wait for an answer the gateway may never give
    EXPECT_EQ(state.fsmState, kStateDisconnected);
    ASSERT_TRUE(gw.waitForCode(130));
    EXPECT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
    // The present request's late answer finds the connection gone: no viewer is asked for.
    gw.send(ControlGateway::frame({"200", "OK", "", "", "5900"}));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_FALSE(hooks.called("connect 127.0.0.2:5900"));
    EXPECT_TRUE(hooks.called("rfbCloseAllClients"));
    EXPECT_TRUE(hooks.called("startSearch"));
    EXPECT_EQ(countAlerts("error_s2"), 0);
}

TEST_F(SessionLogout, WaitForStateThreeEndsAfterItsBound) {
    login();
    session->doPresent(0);
    session->doLogout();  // the gateway never answers the present request
    ASSERT_TRUE(waitState(kStateDisconnected));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_TRUE(hooks.called("startSearch"));
    EXPECT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1024x768", "restore"}));
}

TEST_F(SessionLogout, NoModeOfTheSizeShowsOnlyTheFailurePanelAndRestoresNothing) {
    switcher.hasMode = false;
    selectGateway(false, "1400x1050");
    ui.setText("loginCodeField", "0042");
    gw.acceptLogin("1024x768");
    session->doLogin();
    ASSERT_TRUE(waitState(kStateLogin));
    EXPECT_EQ(alertKeys(), Fields{});  // the panel is the one message
    EXPECT_TRUE(hooks.called("doresolutionfail"));
    EXPECT_EQ(ui.text("failWidth"), "1400");
    EXPECT_EQ(ui.text("failHeight"), "1050");
    EXPECT_TRUE(state.noSupportVideoDriver);
    EXPECT_FALSE(ui.isEnabled("presentButton"));  // may not present
    session->doLogout();
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1400x1050"}));
}

TEST_F(SessionLogout, GatewayLogoutRestoresTheDisplayMode) {
    login();
    gw.sendMessage({"700"});
    ASSERT_TRUE(waitState(kStateDisconnected));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1024x768", "restore"}));
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
    EXPECT_FALSE(ui.isWindowVisible("presentWindow"));
    EXPECT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));

    // A later login on the same session works, and its reader is the only one.
    login();
    EXPECT_EQ(gw.connectionsAccepted(), 2);
    gw.sendMessage({"107"});
    ASSERT_TRUE(gw.waitForCode(227));
    EXPECT_EQ(gw.messagesWithCode(227).at(0).connection, 2);
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

TEST_F(SessionLogout, VideoLogoutOnExitSkipsTheWaitAndTerminates) {
    login();
    state.doExitCloseMessage_flag = true;
    session->dovideologout();
    ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return hooks.called("terminateApplication"); }));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_EQ(state.fsmState, controller::kStateDisconnected);
    EXPECT_TRUE(hooks.called("doCloseVideoDialog"));
    EXPECT_TRUE(hooks.called("startSearch"));
    EXPECT_FALSE(state.doExitCloseMessage_flag);
    ASSERT_EQ(ui.alerts().size(), 1u);  // the one question
    EXPECT_EQ(ui.alerts()[0].text, "logout_s1");
}

TEST_F(SessionLogout, SecondLogoutWhileWaitingIsIgnored) {
    login();
    session->doPresent(0);
    session->doLogout();
    session->doLogout();
    ASSERT_TRUE(waitState(controller::kStateDisconnected));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    const auto calls = hooks.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "startSearch"), 1);
    EXPECT_EQ(ui.alerts().size(), 1u);
}

}  // namespace
}  // namespace zev::test
