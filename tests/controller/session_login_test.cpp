// Login, rejects, keep-alive, end of stream and the reader's reassembly,
// end to end over loopback against the simulated gateway.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "controller/session_fixture.h"

namespace zev::test {
namespace {

using controller::kStateDisconnected;
using controller::kStateLogin;
using controller::kStateLoginWait;
using controller::kStateVNCPlay;
using controller::kStateVNCWait;
using Fields = std::vector<std::string>;

using SessionLogin = SessionFixture;

TEST_F(SessionLogin, LoginWithCodeSendsExactRequestAndOpensPresentWindow) {
    login("0042");
    ASSERT_TRUE(gw.waitForCode(105));
    const auto m = gw.messagesWithCode(105).at(0);
    EXPECT_EQ(m.raw, "105\nZEV1\nAlice\nLinux\nAlice\n1024x768\nP\n0042\n\x1A\n");
    EXPECT_EQ(state.iLoginCode, 42);
    EXPECT_FALSE(ui.isWindowVisible("loginWindow"));
    EXPECT_TRUE(ui.isWindowVisible("presentWindow"));
    EXPECT_EQ(ui.windowTitle("presentWindow"), "ZEV:login code 0042");
    EXPECT_EQ(ui.text("show_broadcast"), "0042");
    EXPECT_EQ(state.projector_width, 1024);
    EXPECT_EQ(state.projector_height, 768);
    EXPECT_TRUE(ui.isChecked("present_display_changeresolution_1024x768"));
    EXPECT_FALSE(ui.isChecked("present_display_changeresolution_800x600"));
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1024x768"}));
    EXPECT_TRUE(ui.isEnabled("presentButton"));  // may present
    EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(SessionLogin, OpenLoginSendsNoCodeAndMayNotPresent) {
    login("", /*openLogin=*/true);
    EXPECT_FALSE(ui.isEnabled("loginCodeField"));
    const auto m = gw.messagesWithCode(105).at(0);
    EXPECT_EQ(m.fields.size(), 8u);
    EXPECT_EQ(m.fields.at(7), "");
    EXPECT_EQ(state.iLoginCode, -1);
    EXPECT_FALSE(ui.isEnabled("presentButton"));
    EXPECT_FALSE(ui.isEnabled("present_2_button"));
    // No code to show: the window's own title, none of an earlier session's.
    EXPECT_EQ(ui.windowTitle("presentWindow"), "KTR-810");
    EXPECT_EQ(ui.text("show_broadcast"), "Broadcast");
}

TEST_F(SessionLogin, FormRefusesBadInputBeforeConnecting) {
    ui.clearItems("serverListField");
    session->doLogin();
    selectGateway();
    ui.setText("loginCodeField", "");
    session->doLogin();
    ui.setText("loginCodeField", "12");
    session->doLogin();
    // An empty code has its own message; a short one is wrong.
    EXPECT_EQ(alertKeys(), (Fields{"login_s1", "login_s3", "login_s4"}));
    EXPECT_EQ(gw.connectionsAccepted(), 0);
    EXPECT_EQ(state.fsmState, kStateDisconnected);

    // 32 characters are accepted, 33 refused with the previous name restored.
    ui.setText("userNameField", std::string(32, 'n'));
    session->userNameChanged();
    EXPECT_EQ(session->userName(), std::string(32, 'n'));
    ui.setText("userNameField", std::string(33, 'x'));
    session->userNameChanged();
    EXPECT_EQ(ui.text("userNameField"), std::string(32, 'n'));
    EXPECT_EQ(session->userName(), std::string(32, 'n'));
    EXPECT_EQ(countAlerts("init_userName"), 1);

    // Only four digits with a name and gateway arm Return; a fifth character
    // is refused without an alert in the middle of typing.
    for (const char* code : {"", "123"}) {
        ui.setText("loginCodeField", code);
        session->changeButtonState();
        EXPECT_EQ(ui.keyEquivalent("loginButton"), "") << code;
    }
    ui.setText("loginCodeField", "1234");
    session->changeButtonState();
    EXPECT_EQ(ui.keyEquivalent("loginButton"), "\r");
    ui.setText("loginCodeField", "12345");
    session->changeButtonState();
    EXPECT_EQ(ui.text("loginCodeField"), "1234");
    EXPECT_EQ(countAlerts("init_loginCode"), 0);
    EXPECT_EQ(ui.keyEquivalent("loginButton"), "\r");
}

TEST_F(SessionLogin, RefusedConnectionShowsSystemErrorAndStaysLoggedOut) {
    // A port nobody listens on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    settings().controlPort = ntohs(a.sin_port);

    selectGateway();
    ui.setText("loginCodeField", "1234");
    session->doLogin();
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts()[0].title, "panel_title1");
    EXPECT_EQ(ui.alerts()[0].text, std::strerror(ECONNREFUSED));
    EXPECT_EQ(state.fsmState, kStateDisconnected);
    EXPECT_FALSE(session->readerRunning());
}

TEST_F(SessionLogin, EveryRejectReasonGivesItsAlert) {
    struct Case {
        const char* reason;
        const char* key;  // "" for no alert
    };
    const Case cases[] = {
            {"logincode error", "login_s4"}, {"logincode", "login_s4"},        {"over capacity", "login_s5"},
            {"system reboot", "ZEV_reboot"}, {"system suspend", "ZEV_reboot"}, {"NAK", "error_s1"},
            {"already login", "error_s1"},   {"logincode wrong", ""},          {"", ""},
    };
    // One session, one login after the other: each new login waits for the last reader.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto before = ui.alerts().size();
        selectGateway();
        ui.setText("loginCodeField", "1234");
        gw.rejectLogin(c.reason);
        session->doLogin();
        ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return !session->readerRunning(); }));
        EXPECT_EQ(state.fsmState, kStateDisconnected);
        const auto alerts = ui.alerts();
        std::vector<std::string> added;
        for (auto i = before; i < alerts.size(); ++i) added.push_back(alerts[i].text);
        if (*c.key)
            EXPECT_EQ(added, (Fields{c.key}));
        else
            EXPECT_TRUE(added.empty());
    }
    EXPECT_EQ(gw.connectionsAccepted(), 9);
    EXPECT_EQ(countAlerts("error_s2"), 0);
}

TEST_F(SessionLogin, ProjectorSizeOutsideTwoTo8192FailsTheLoginAsARefusal) {
    struct Case {
        const char* size;
        bool accepted;
    };
    const Case cases[] = {
            {"0x0", false},           {"16385x16385", false}, {"16384x16384", false}, {"1x1", false},
            {"8193x600", false},      {"800x1", false},       {"800", false},         {"x600", false},
            {"99999999999x2", false}, {"2x2", true},          {"8192x8192", true},
    };
    int refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        selectGateway();
        ui.setText("loginCodeField", "1234");
        gw.acceptLogin(c.size);
        const int connections = gw.connectionsAccepted();
        session->doLogin();
        if (c.accepted) {
            ASSERT_TRUE(waitState(kStateLogin));
            EXPECT_EQ(state.projector_width * 10000 + state.projector_height, c.size[0] == '2' ? 20002 : 81928192);
            session->closeControlSocket();
            ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return !session->readerRunning(); }));
            state.fsmState = kStateDisconnected;
            continue;
        }
        ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return !session->readerRunning(); }));
        EXPECT_EQ(state.fsmState, kStateDisconnected);
        EXPECT_EQ(countAlerts("login_s6"), ++refused);
        EXPECT_EQ(countAlerts("error_s2"), 0);  // no second, connection-lost alert
        EXPECT_TRUE(gw.waitFor([&] { return gw.connectionsAccepted() == connections + 1 && gw.clientClosed(); }));
        EXPECT_FALSE(ui.isWindowVisible("presentWindow"));
    }
    // Never switched to a size it refused.
    for (const auto& call : switcher.calls()) {
        if (call.rfind("switch", 0) == 0) {
            EXPECT_EQ(call, "switch 1024x768");
        }
    }
    EXPECT_EQ(gw.connectionsAccepted(), int(std::size(cases)));
}

TEST_F(SessionLogin, RejectInSessionReturnsToLoginWindow) {
    login();
    gw.sendMessage({"500", "over capacity"});
    ASSERT_TRUE(waitState(kStateDisconnected));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_EQ(alertKeys(), (Fields{"login_s5"}));
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
    EXPECT_FALSE(ui.isWindowVisible("presentWindow"));
    EXPECT_TRUE(ui.items("serverListField").empty());
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1024x768", "restore"}));
    EXPECT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
}

TEST_F(SessionLogin, KeepAliveHoldsWhileAnsweredAndEndsSessionWhenNot) {
    settings().keepaliveSeconds = 1;
    login();
    ASSERT_TRUE(gw.waitForCode(998, 2));
    EXPECT_EQ(state.fsmState, kStateLogin);
    const auto ka = gw.messagesWithCode(998).at(0);
    EXPECT_EQ(ka.raw, "998\nAlice\n" + ownAddress() + "\n\x1A\n");

    gw.answerKeepAlive(false);
    ASSERT_TRUE(waitState(kStateDisconnected));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    EXPECT_EQ(countAlerts("error_s2"), 1);
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
    EXPECT_EQ(switcher.calls(), (Fields{"switch 1024x768", "restore"}));
}

TEST_F(SessionLogin, EndOfStreamGetsOneMore998ThenEndsTheSession) {
    login();
    gw.halfClose();
    ASSERT_TRUE(waitState(kStateDisconnected));
    ASSERT_TRUE(waitIdle(kEventCeilingMs));
    // Everything the client wrote is recorded once the gateway has seen it close.
    ASSERT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
    EXPECT_EQ(gw.messagesWithCode(998).size(), 1u);
    EXPECT_EQ(countAlerts("error_s2"), 1);
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
}

TEST_F(SessionLogin, SplitAndMergedMessagesAreEachHandledOnce) {
    login();
    // Split: each piece a read of its own, answered only when the end mark is
    // whole (a message taken as ended early leaves the rest to spoil the
    // merged messages below).
    gw.send("107\n");
    ASSERT_TRUE(gw.waitClientTookAll());
    gw.send("\x1A");
    ASSERT_TRUE(gw.waitClientTookAll());
    EXPECT_EQ(gw.messagesWithCode(227).size(), 0u);
    gw.send("\n");
    ASSERT_TRUE(gw.waitForCode(227, 1));
    // Not presenting yet: the first echo says so.
    EXPECT_EQ(gw.messagesWithCode(227).at(0).fields, (Fields{"227", "ECHO", "Alice", ownAddress(), "1", "0"}));

    // Merged: a present answer and an echo request in one read, handled in order.
    session->doPresent(0);
    ASSERT_EQ(state.fsmState, kStateVNCWait);
    gw.send(ControlGateway::frame({"200", "", "", "", "5901"}) + ControlGateway::frame({"107"}));
    ASSERT_TRUE(gw.waitForCode(227, 2));
    EXPECT_EQ(state.fsmState, kStateVNCPlay);
    EXPECT_EQ(gw.messagesWithCode(227).at(1).fields.at(4), "0");
    EXPECT_TRUE(hooks.called("connect 127.0.0.2:5901"));
    // Everything the client wrote is in once it has closed after the gateway's end.
    gw.halfClose();
    ASSERT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
    EXPECT_EQ(gw.messagesWithCode(227).size(), 2u);
}

TEST_F(SessionLogin, OverlongMessageIsDroppedUpToItsEndMarkAndFieldsPast99Ignored) {
    login();
    // An echo request that overflows the buffer is dropped, not answered.
    gw.send("107\n" + std::string(9000, 'a'));
    gw.send("\x1A\n" + ControlGateway::frame({"107"}));
    ASSERT_TRUE(gw.waitForCode(227, 1));
    EXPECT_EQ(gw.messagesWithCode(227).size(), 1u);
    // 150 fields: the first 99 are read, the rest ignored; still answered.
    Fields many{"107"};
    for (int i = 0; i < 149; ++i) many.push_back("f" + std::to_string(i));
    gw.sendMessage(many);
    ASSERT_TRUE(gw.waitForCode(227, 2));
    EXPECT_EQ(state.fsmState, kStateLogin);
    // Once the client has closed after the gateway's end, everything it wrote
    // is in: the overlong request got no answer, the long one exactly one.
    gw.halfClose();
    ASSERT_TRUE(gw.waitFor([&] { return gw.clientClosed(); }));
    EXPECT_EQ(gw.messagesWithCode(227).size(), 2u);
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

TEST_F(SessionLogin, WritesFromSeveralThreadsArriveWhole) {
    login();
    constexpr int kThreads = 4, kEach = 200;
    // Long enough that an unlocked writer would interleave with the others.
    const std::string name(3000, 'n');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            const std::string msg = controller::encodeMessage({"998", name, std::to_string(t)});
            for (int i = 0; i < kEach; ++i) session->send(msg);
        });
    for (auto& w : writers) w.join();
    ASSERT_TRUE(gw.waitForCode(998, kThreads * kEach));
    for (const auto& m : gw.messagesWithCode(998)) {
        ASSERT_EQ(m.fields.size(), 3u);
        EXPECT_EQ(m.fields[1], name);
    }
}

}  // namespace
}  // namespace zev::test
