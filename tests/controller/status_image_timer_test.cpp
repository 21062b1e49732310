// The session and the status panels: the status-image timer runs from the
// login until the return to the login window or the logout, and the session
// keeps the facts the panels show (gateway name, own address).
#include "controller/session_fixture.h"

namespace zev::test {
namespace {

using controller::kStateDisconnected;

class StatusImageTimer : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        hooks.recordStateImageTimer = true;
    }
};

int count(const std::vector<std::string>& calls, const std::string& what) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

TEST_F(StatusImageTimer, RunsFromLoginUntilLogout) {
    login();
    EXPECT_EQ(count(hooks.calls(), "startStateImageTimer"), 1);
    EXPECT_EQ(count(hooks.calls(), "stopStateImageTimer"), 0);
    EXPECT_EQ(session->gatewayName(), "Room 1");
    EXPECT_EQ(session->myAddress(), ownAddress());
    EXPECT_EQ(session->remoteAddress(), gw.address());

    state.doLogoutNotification_flag = true;  // no question
    session->doLogout();
    ASSERT_TRUE(waitIdle(10000));
    EXPECT_EQ(state.fsmState, kStateDisconnected);
    EXPECT_GE(count(hooks.calls(), "stopStateImageTimer"), 1);
}

TEST_F(StatusImageTimer, StopsOnTheReturnToTheLoginWindow) {
    login();
    gw.sendMessage({"700"});  // the gateway ends the session
    ASSERT_TRUE(waitState(kStateDisconnected));
    ASSERT_TRUE(waitIdle(10000));
    const auto calls = hooks.calls();
    const auto start = std::find(calls.begin(), calls.end(), "startStateImageTimer");
    const auto stop = std::find(calls.begin(), calls.end(), "stopStateImageTimer");
    ASSERT_NE(stop, calls.end());
    EXPECT_LT(start, stop);
}

}  // namespace
}  // namespace zev::test
