// Extra gateways over loopback: each simulated gateway on its own 127.0.0.N
// gets its own control connection with the group token, a present request
// after its 600 and a viewer after its 200; its reader reassembles messages
// cut anywhere by TCP, takes a 200 only as the answer to its own request,
// and survives gateways that send junk, close at once or never answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "controller/extra_gateways.h"
#include "controller/session_fixture.h"

namespace zev::test {
namespace {

using Fields = std::vector<std::string>;

// Records what the extra gateways ask of the screen server.
class RecordingViewers : public controller::ExtraViewers {
public:
    void connectViewer(const std::string& address, int port) override {
        add("connect " + address + ":" + std::to_string(port));
    }
    void closeViewer(const std::string& address) override { add("close " + address); }
    void stopAllViewers(const std::string& text) override { add("stopAll " + text); }

    std::vector<std::string> calls() const {
        std::lock_guard l(m_);
        return calls_;
    }
    int count(const std::string& call) const {
        const auto c = calls();
        return static_cast<int>(std::count(c.begin(), c.end(), call));
    }
    bool waitFor(const std::string& call) {
        std::unique_lock l(m_);
        return waitServing(cv_, l, kEventCeiling, [&] { return std::count(calls_.begin(), calls_.end(), call) > 0; });
    }

private:
    void add(const std::string& call) {
        {
            std::lock_guard l(m_);
            calls_.push_back(call);
        }
        cv_.notify_all();
    }
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
};

// Waits until the client has taken every byte waiting on its socket: the
// next bytes a gateway sends then come in a read of their own.
bool consumed(int socket) {
    const auto end = std::chrono::steady_clock::now() + kEventCeiling;
    for (;;) {
        int waiting = 0;
        if (::ioctl(socket, FIONREAD, &waiting) != 0) return false;
        if (waiting == 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

const std::string kLogin = "105\nZEV1\nAlice\nLinux\nAlice\n1024x768\nP\nQXWT\n\x1A\n";
const std::string kPresent = "100\nZEV1\nAlice\nLinux\nAlice\n1024x768\nP\nQXWT\nL\n127.0.0.1\n\x1A\n";

class ExtraGateways : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        extras = std::make_unique<controller::ExtraGatewaySessions>(*session, viewers);
        settings().keepaliveSeconds = keepaliveSeconds;
        login();
    }
    void TearDown() override {
        extras.reset();
        SessionFixture::TearDown();
    }
    // A gateway on `address`, on the control port every gateway shares.
    std::unique_ptr<ControlGateway> gateway(const std::string& address) {
        return std::make_unique<ControlGateway>(address, gw.port());
    }
    // The 107 echo request answered: every message sent before it was handled.
    static bool handledSoFar(ControlGateway& g) {
        const std::size_t before = g.messagesWithCode(227).size();
        g.sendMessage({"107"});
        return g.waitForCode(227, before + 1);
    }
    bool waitReaders(int n) {
        return ui.waitFor([&](const FakeUi&) { return extras->readersRunning() == n; });
    }

    int keepaliveSeconds = 30;
    RecordingViewers viewers;
    std::unique_ptr<controller::ExtraGatewaySessions> extras;
};

// Two and three gateways: each its own connection, login with the token, a
// present request only after its 600, a viewer after its 200; deselecting
// one stops it and closes its connections while the others go on.
TEST_F(ExtraGateways, EachGatewayLogsInPresentsAndConnectsAndOneCanBeStopped) {
    for (int n : {2, 3}) {
        SCOPED_TRACE(std::to_string(n) + " gateways");
        std::vector<std::unique_ptr<ControlGateway>> gws;
        std::vector<int> sockets;
        for (int i = 0; i < n; ++i) {
            gws.push_back(gateway("127.0.0." + std::to_string((n == 2 ? 71 : 74) + i)));
            gws[i]->replyTo(100, ControlGateway::frame({"200", "OK", "", "", std::to_string(5901 + i)}));
            sockets.push_back(extras->multiLogin(gws[i]->address()));
            ASSERT_GE(sockets.back(), 0);
        }
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(gws[i]->waitForCode(105));
            EXPECT_EQ(gws[i]->messages().at(0).raw, kLogin);
            EXPECT_TRUE(handledSoFar(*gws[i]));
            EXPECT_TRUE(gws[i]->messagesWithCode(100).empty()) << "present request before the 600";
            gws[i]->sendMessage({"600", "OK", "1024x768"});
            ASSERT_TRUE(gws[i]->waitForCode(100));
            EXPECT_EQ(gws[i]->messagesWithCode(100).at(0).raw, kPresent);
            ASSERT_TRUE(viewers.waitFor("connect " + gws[i]->address() + ":" + std::to_string(5901 + i)));
        }
        EXPECT_EQ(static_cast<int>(std::set<int>(sockets.begin(), sockets.end()).size()), n);
        EXPECT_EQ(extras->addresses().size(), std::size_t(n));
        EXPECT_TRUE(gw.messagesWithCode(100).empty()) << "nothing on the main connection";

        // Deselect the second: 130 on its connection, its viewer and connection closed.
        extras->doBCclose(sockets[1], gws[1]->address());
        extras->multiLogout(sockets[1]);
        ASSERT_TRUE(gws[1]->waitForCode(130));
        EXPECT_EQ(gws[1]->messagesWithCode(130).at(0).fields, (Fields{"130", "CLOSEUSER", "Alice", "127.0.0.1"}));
        EXPECT_EQ(viewers.count("close " + gws[1]->address()), 1);
        EXPECT_TRUE(gws[1]->waitFor([&] { return gws[1]->clientClosed(); }));
        EXPECT_TRUE(waitReaders(n - 1));
        for (int i = 0; i < n; ++i) {
            if (i == 1) continue;
            EXPECT_TRUE(handledSoFar(*gws[i])) << i;
            EXPECT_TRUE(gws[i]->messagesWithCode(130).empty()) << i;
            EXPECT_FALSE(gws[i]->clientClosed()) << i;
        }
        EXPECT_EQ(viewers.count("close " + gws[0]->address()), 0);

        // A stale number is nobody's any more.
        extras->multiLogout(sockets[1]);
        EXPECT_TRUE(handledSoFar(*gws[0]));

        // The session's end stops and logs out the rest.
        extras->logoutAll();
        for (int i = 0; i < n; ++i) {
            if (i == 1) continue;
            EXPECT_TRUE(gws[i]->waitFor([&] { return gws[i]->clientClosed(); })) << i;
            EXPECT_EQ(gws[i]->messagesWithCode(130).size(), 1u) << i;
            EXPECT_EQ(viewers.count("close " + gws[i]->address()), 1) << i;
        }
        EXPECT_TRUE(waitReaders(0));
        EXPECT_TRUE(extras->addresses().empty());
        for (int s : sockets) extras->multiLogout(s);
    }
    EXPECT_TRUE(ui.alerts().empty());
}

// A message cut anywhere by TCP (in the code, before the end mark, inside
// it) is put together again from the reads, as the main reader does; and
// 600 and 200 in one packet give both the request and the viewer.
struct Split {
    const char* name;
    std::vector<std::string> parts;  // sent one read after the other
};

class ExtraGatewaySplits : public ExtraGateways, public ::testing::WithParamInterface<Split> {};

TEST_P(ExtraGatewaySplits, MessagesSplitOverReadsAreReassembled) {
    auto g = gateway("127.0.0.74");
    const int socket = extras->multiLogin(g->address());
    ASSERT_GE(socket, 0);
    ASSERT_TRUE(g->waitForCode(105));
    const auto& parts = GetParam().parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        ASSERT_TRUE(g->send(parts[i]));
        if (i + 1 < parts.size()) {
            ASSERT_TRUE(consumed(socket)) << "part " << i;
        }
        // The request must go out before the 200 that answers it arrives.
        if (parts[i].find("600\n") != std::string::npos && i + 1 < parts.size() &&
            parts[i].find("\x1A\n", parts[i].find("600\n")) != std::string::npos) {
            ASSERT_TRUE(g->waitForCode(100));
        }
    }
    ASSERT_TRUE(g->waitForCode(100));
    EXPECT_EQ(g->messagesWithCode(100).at(0).raw, kPresent);
    EXPECT_TRUE(viewers.waitFor("connect 127.0.0.74:5999"));
    EXPECT_TRUE(handledSoFar(*g));
    EXPECT_EQ(viewers.calls(), Fields{"connect 127.0.0.74:5999"});
    EXPECT_TRUE(ui.alerts().empty());
}

const std::string k600 = ControlGateway::frame({"600", "OK", "1024x768"});
const std::string k200 = ControlGateway::frame({"200", "OK", "", "", "5999"});

INSTANTIATE_TEST_SUITE_P(
        Cuts, ExtraGatewaySplits,
        ::testing::Values(Split{"OneReadBoth", {k600 + k200}},
                          Split{"LoginAnswerCutInItsCode", {"60", "0\nOK\n1024x768\n\x1A\n" + k200}},
                          Split{"LoginAnswerCutBeforeEndMark", {"600\nOK\n1024x768\n", "\x1A\n" + k200}},
                          Split{"LoginAnswerCutInsideEndMark", {"600\nOK\n1024x768\n\x1A", "\n" + k200}},
                          Split{"ViewerAnswerCutInItsPort", {k600 + "200\nOK\n\n\n59", "99\n\x1A\n"}},
                          Split{"ViewerAnswerByteByByte",
                                [] {
                                    std::vector<std::string> v{k600};
                                    for (char c : k200) v.emplace_back(1, c);
                                    return v;
                                }()}),
        [](const ::testing::TestParamInfo<Split>& i) { return std::string(i.param.name); });

// A 200 is taken only as the answer to this gateway's own present request,
// once, and only with a viewer port of 1 to 65535; a port outside that fails
// the request as a refusal does.
TEST_F(ExtraGateways, ViewerAnswerOnlyAfterOwnRequestAndWithAUsablePort) {
    auto g = gateway("127.0.0.75");
    const int socket = extras->multiLogin(g->address());
    ASSERT_GE(socket, 0);
    ASSERT_TRUE(g->waitForCode(105));
    g->sendMessage({"200", "OK", "", "", "5901"});  // nobody asked yet
    ASSERT_TRUE(handledSoFar(*g));
    EXPECT_TRUE(viewers.calls().empty());

    int requests = 0, refusals = 0;
    for (const char* port : {"0", "65536", "70000", "99999999999999999999", "", "x", "-1"}) {
        g->sendMessage({"600", "OK", "1024x768"});
        ASSERT_TRUE(g->waitForCode(100, ++requests)) << port;
        g->sendMessage({"200", "OK", "", "", port});
        ASSERT_TRUE(ui.waitFor([&](const FakeUi&) { return countAlerts("VNC_s1") == refusals + 1; })) << port;
        ++refusals;
        // The refused request is answered: a good port now comes too late.
        g->sendMessage({"200", "OK", "", "", "5902"});
        ASSERT_TRUE(handledSoFar(*g)) << port;
        EXPECT_TRUE(viewers.calls().empty()) << port;
    }

    g->sendMessage({"600", "OK", "1024x768"});
    ASSERT_TRUE(g->waitForCode(100, ++requests));
    g->sendMessage({"200", "OK", "", "", "65535"});
    g->sendMessage({"200", "OK", "", "", "5903"});  // one request, one viewer
    ASSERT_TRUE(handledSoFar(*g));
    EXPECT_EQ(viewers.calls(), Fields{"connect 127.0.0.75:65535"});
    EXPECT_EQ(countAlerts("VNC_s1"), refusals);
}

// Refusing or queueing the login or the present request shows "VNC_s1" once
// each; the same answers unasked show nothing; the connection stays.
TEST_F(ExtraGateways, RefusalsAlertOncePerRequestAndKeepTheConnection) {
    auto g = gateway("127.0.0.76");
    ASSERT_GE(extras->multiLogin(g->address()), 0);
    ASSERT_TRUE(g->waitForCode(105));
    g->sendMessage({"500", "logincode error"});
    g->sendMessage({"500", "logincode error"});
    ASSERT_TRUE(handledSoFar(*g));
    EXPECT_EQ(countAlerts("VNC_s1"), 1);
    g->sendMessage({"600", "OK", "1024x768"});
    ASSERT_TRUE(g->waitForCode(100));
    g->sendMessage({"300", "queued"});
    g->sendMessage({"300", "queued"});
    ASSERT_TRUE(handledSoFar(*g));
    EXPECT_EQ(countAlerts("VNC_s1"), 2);
    EXPECT_FALSE(g->clientClosed());
    EXPECT_EQ(extras->readersRunning(), 1);
}

// The echo request gets 227 on the extra connection, 999 answers the
// keep-alive, and 350 drives the main presentation: "P" sends the main
// gateway's present request (origin W), "CLOSEUSER" stops it.
TEST_F(ExtraGateways, RemoteCommandsDriveTheMainPresentation) {
    auto g = gateway("127.0.0.77");
    ASSERT_GE(extras->multiLogin(g->address()), 0);
    ASSERT_TRUE(g->waitForCode(105));
    g->sendMessage({"107"});
    ASSERT_TRUE(g->waitForCode(227));
    EXPECT_EQ(g->messagesWithCode(227).at(0).fields.at(0), "227");
    EXPECT_TRUE(gw.messagesWithCode(227).empty());

    g->sendMessage({"350", "P"});
    ASSERT_TRUE(gw.waitForCode(100));
    EXPECT_EQ(gw.messagesWithCode(100).at(0).raw,
              "100\nZEV1\nAlice\nLinux\nAlice\n1024x768\nP\nQXWT\nW\n127.0.0.1\n\x1A\n");
    gw.sendMessage({"200", "OK", "", "", "5900"});
    ASSERT_TRUE(waitState(controller::kStateVNCPlay));
    // Only the main gateway sets the output size or refuses the picture.
    g->sendMessage({"850"});
    g->sendMessage({"290", "800"});
    ASSERT_TRUE(handledSoFar(*g));
    EXPECT_EQ(state.fsmState, controller::kStateVNCPlay);
    EXPECT_FALSE(hooks.called("resolution 800"));

    g->sendMessage({"350", "CLOSEUSER"});
    ASSERT_TRUE(gw.waitForCode(130));
    ASSERT_TRUE(waitState(controller::kStateLogin));
    EXPECT_TRUE(g->messagesWithCode(130).empty());
}

// Hostile gateways: junk and over-long messages are dropped and what follows
// still works; one that closes at once ends its reader quietly; one that never
// answers costs nothing but its keep-alive, and is logged out at once.
TEST_F(ExtraGateways, JunkAndHugeMessagesAreDroppedAndTheNextMessageWorks) {
    auto g = gateway("127.0.0.78");
    const int socket = extras->multiLogin(g->address());
    ASSERT_GE(socket, 0);
    ASSERT_TRUE(g->waitForCode(105));
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    junk += "\x1A\n";
    std::string fields = "123\n";
    for (int i = 0; i < 500; ++i) fields += "600\n";
    g->send(junk);
    g->send(ControlGateway::frame({"", "", ""}) + ControlGateway::frame({"99999999999999999999"}) +
            ControlGateway::frame({"200", "OK", "", "", "99999999999999999999"}) + fields + "\x1A\n");
    // A "message" of 2 MB without an end mark, then its end and a login answer.
    g->send(std::string(2 * 1024 * 1024, '7'));
    g->send("\x1A\n" + k600);
    ASSERT_TRUE(g->waitForCode(100));
    ASSERT_TRUE(handledSoFar(*g));
    EXPECT_TRUE(viewers.calls().empty());
    EXPECT_EQ(extras->readersRunning(), 1);
    extras->multiLogout(socket);
    EXPECT_TRUE(waitReaders(0));
}

TEST_F(ExtraGateways, GatewayThatClosesAtOnceEndsItsReaderQuietly) {
    auto g = gateway("127.0.0.79");
    const int socket = extras->multiLogin(g->address());
    ASSERT_GE(socket, 0);
    ASSERT_TRUE(g->waitForCode(105));
    g->closeClient();
    EXPECT_TRUE(waitReaders(0));
    EXPECT_TRUE(ui.alerts().empty());
    EXPECT_TRUE(viewers.calls().empty());
    // Still registered until the canvas logs it out; the number then is free.
    EXPECT_EQ(extras->addresses(), Fields{"127.0.0.79"});
    extras->doBCclose(socket, g->address());
    extras->multiLogout(socket);
    EXPECT_TRUE(extras->addresses().empty());
}

// Keep-alives every second, set before any reader runs.
class SilentExtraGateway : public ExtraGateways {
protected:
    void SetUp() override {
        keepaliveSeconds = 1;
        ExtraGateways::SetUp();
    }
};

TEST_F(SilentExtraGateway, GetsKeepAlivesAndIsLoggedOutAtOnce) {
    auto g = gateway("127.0.0.73");
    g->answerKeepAlive(false);
    const int socket = extras->multiLogin(g->address());
    ASSERT_GE(socket, 0);
    // Unanswered keep-alives are only logged: the connection stays.
    ASSERT_TRUE(g->waitForCode(998, 2));
    EXPECT_EQ(g->messagesWithCode(998).at(0).fields, (Fields{"998", "Alice", "127.0.0.1"}));
    EXPECT_FALSE(g->clientClosed());
    EXPECT_TRUE(ui.alerts().empty());
    extras->multiLogout(socket);
    EXPECT_TRUE(g->waitFor([&] { return g->clientClosed(); }));
    EXPECT_TRUE(waitReaders(0));
}

// A gateway whose listen queue is full never completes the connection: the
// login gives up after the connect time-out of the settings.
TEST_F(ExtraGateways, GatewayThatNeverAcceptsGivesUpAfterTheConnectTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(gw.port());
    ::inet_pton(AF_INET, "127.0.0.72", &a.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Fill the queue with connections nobody accepts.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    settings().connectTimeoutMs = 300;
    EXPECT_EQ(extras->multiLogin("127.0.0.72"), -1);
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts().at(0).text, std::strerror(ETIMEDOUT));
    EXPECT_EQ(extras->readersRunning(), 0);
    for (int f : fillers) ::close(f);
    ::close(listener);
}

TEST_F(ExtraGateways, UnreachableGatewayGivesTheSystemErrorAndNoSocket) {
    // Nothing listens on this address at the shared control port.
    EXPECT_EQ(extras->multiLogin("127.0.0.72"), -1);
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_EQ(ui.alerts().at(0).title, "panel_title1");
    EXPECT_EQ(ui.alerts().at(0).text, std::strerror(ECONNREFUSED));
    EXPECT_EQ(extras->multiLogin("not an address"), -1);
    EXPECT_EQ(extras->readersRunning(), 0);
    EXPECT_TRUE(extras->addresses().empty());
}

}  // namespace
}  // namespace zev::test
