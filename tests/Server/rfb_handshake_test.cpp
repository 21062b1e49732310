// The reverse connection and the RFB handshake, through the socket.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "Server/server_fixture.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;
using Bytes = std::vector<uint8_t>;

// A test case name from text: letters and digits kept, the rest "_".
std::string caseName(const std::string& text) {
    std::string n;
    for (char c : text)
        if (c != '\n') n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

// True when a thread of this process waits in the kernel for `m` (a futex
// wait on its word): a thread stopped at that lock, not merely slow.
bool someThreadWaitsFor(const std::mutex& m) {
    char want[48];
    std::snprintf(want, sizeof want, "%ld 0x%lx ", long(SYS_futex), reinterpret_cast<unsigned long>(&m));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream call(std::string("/proc/self/task/") + e->d_name + "/syscall");
        std::string line;
        if (std::getline(call, line) && line.rfind(want, 0) == 0) found = true;
    }
    closedir(tasks);
    return found;
}

// Reads the server's version, answers with `version` and reads the list of
// security types into `types`.
void exchangeVersions(RfbViewer& v, const std::string& version, Bytes& types) {
    ASSERT_EQ(v.readText(12), "RFB 003.008\n");
    ASSERT_TRUE(v.send(version));
    ASSERT_TRUE(v.read(2, types));
}

TEST_F(ServerTest, HandshakeRfb38GivesSecurityResultAndServerInit) {
    {
        std::lock_guard<std::mutex> lock(serverState().desktopNameMutex);
        serverState().desktopName = "zev-desk";
    }
    RfbViewer v("127.0.0.2");
    connect(v);
    Bytes b;
    ASSERT_NO_FATAL_FAILURE(exchangeVersions(v, "RFB 003.008\n", b));
    EXPECT_EQ(b, (Bytes{1, 1}));
    ASSERT_TRUE(v.send(Bytes{1}));
    ASSERT_TRUE(v.read(4, b));
    EXPECT_EQ(b, (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(v.send(Bytes{1}));
    ASSERT_TRUE(v.read(24 + 8, b));
    const Bytes expected = {0x04, 0x00, 0x03, 0x00,                                         // 1024 x 768
                            32,   24,   0,    1,    0, 255, 0, 255, 0,   255, 16,  8,   0,  // 32 bpp, depth 24, BGRX
                            0,    0,    0,    0,    0, 0,   8, 'z', 'e', 'v', '-', 'd', 'e', 's', 'k'};
    EXPECT_EQ(b, expected);
    EXPECT_TRUE(waitFor([&] { return stateOf(v) == 4; }));
    EXPECT_NE(log().find("Protocol version 3.8\n"), std::string::npos);
    EXPECT_EQ(log().find("Ignoring minor version mismatch"), std::string::npos);
}

TEST_F(ServerTest, Rfb37ViewerGetsNoSecurityResult) {
    RfbViewer v("127.0.0.3");
    connect(v);
    RfbViewer::ServerInit init;
    ASSERT_TRUE(v.handshake(init, 7));  // fails if a SecurityResult came in before ServerInit
    EXPECT_EQ(init.width, 1024);
    EXPECT_EQ(init.height, 768);
    EXPECT_NE(log().find("Protocol version 3.7\nIgnoring minor version mismatch\n"), std::string::npos);
}

TEST_F(ServerTest, Rfb33IsReadAsVersionAgain) {
    RfbViewer v("127.0.0.2");
    connect(v);
    ASSERT_EQ(v.readText(12), "RFB 003.008\n");
    ASSERT_TRUE(v.send(std::string("RFB 003.003\n")));
    ASSERT_TRUE(waitFor([&] {
        return log().find("Protocol version 3.3\nIgnoring minor version mismatch\n") != std::string::npos;
    }));
    EXPECT_EQ(stateOf(v), 0);
    ASSERT_TRUE(v.send(std::string("RFB 003.008\n")));
    // The next bytes are the answer to 3.8: nothing went out for 3.3.
    Bytes b;
    ASSERT_TRUE(v.read(2, b));
    EXPECT_EQ(b, (Bytes{1, 1}));
    EXPECT_EQ(v.received().size(), 14u);
}

// Version answers that end the connection.
struct BadVersion {
    const char* sent;
    Bytes reply;          // bytes after the greeting
    const char* logLine;  // expected in the log, or null for an empty log
};

class BadVersionTest : public ServerTest, public ::testing::WithParamInterface<BadVersion> {};

TEST_P(BadVersionTest, ClosesTheViewer) {
    const BadVersion& c = GetParam();
    RfbViewer v("127.0.0.4");
    connect(v);
    ASSERT_EQ(v.readText(12), "RFB 003.008\n");
    ASSERT_TRUE(v.send(std::string(c.sent, 12)));
    EXPECT_TRUE(v.waitClosed());
    Bytes all = v.received();
    EXPECT_EQ(Bytes(all.begin() + 12, all.end()), c.reply);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
    if (c.logLine)
        EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
    else
        EXPECT_EQ(log(), "");
}

Bytes mismatchReply() {
    const std::string text = "RFB protocol version mismatch - server 3.8, client 4.0";
    Bytes b = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
        Versions, BadVersionTest,
        ::testing::Values(BadVersion{"RFB 004.000\n", mismatchReply(),
                                     "Protocol version 4.0\nMajor version mismatch\n"},
                          BadVersion{"GET / HTTP/1", {}, nullptr},
                          BadVersion{"HELLO WORLD\n", {}, "rfbProcessClientProtocolVersion: not a valid RFB client\n"},
                          BadVersion{"RFB x03.008\n", {}, "rfbProcessClientProtocolVersion: not a valid RFB client\n"}),
        [](const ::testing::TestParamInfo<BadVersion>& info) { return caseName(info.param.sent); });

TEST_F(ServerTest, ViewerGoneBeforeVersionLeavesNoStatistics) {
    RfbViewer v("127.0.0.2");
    connect(v);
    ASSERT_EQ(v.readText(12), "RFB 003.008\n");
    ASSERT_TRUE(v.send(std::string("RFB 00")));  // half a version, then gone
    v.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbViewerThreadCount(serverState()) == 0; }));
    EXPECT_EQ(log(), "rfbProcessClientProtocolVersion: client gone\n");
}

TEST_F(ServerTest, SecurityType13IsReadAgainAndOtherTypesFail) {
    RfbViewer v("127.0.0.2");
    connect(v);
    Bytes b;
    ASSERT_NO_FATAL_FAILURE(exchangeVersions(v, "RFB 003.008\n", b));
    // 13 is answered by nothing: the bytes up to the close are those of the
    // type sent after it.
    ASSERT_TRUE(waitFor([&] { return stateOf(v) == 1; }));
    ASSERT_TRUE(v.send(Bytes{13}));
    EXPECT_EQ(stateOf(v), 1);
    ASSERT_TRUE(v.send(Bytes{2}));
    EXPECT_TRUE(v.waitClosed());
    b = v.received();
    const std::string text = "Invalid Security Type";
    Bytes expected = {0, 0, 0, 1, 0, 0, 0, 21};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Bytes(b.begin() + 14, b.end()), expected);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
    EXPECT_NE(log().find("rfbProcessAuthVersion: Invalid Authorization Type from 127.0.0.2\nInvalid Security Type"),
              std::string::npos);
}

TEST_F(ServerTest, Rfb37InvalidSecurityTypeGetsNoReasonText) {
    RfbViewer v("127.0.0.2");
    connect(v);
    Bytes b;
    ASSERT_NO_FATAL_FAILURE(exchangeVersions(v, "RFB 003.007\n", b));
    ASSERT_TRUE(v.send(Bytes{5}));
    EXPECT_TRUE(v.waitClosed());
    b = v.received();
    EXPECT_EQ(Bytes(b.begin() + 14, b.end()), (Bytes{0, 0, 0, 1}));
}

TEST_F(ServerTest, LongDesktopNameIsCutTo128) {
    {
        std::lock_guard<std::mutex> lock(serverState().desktopNameMutex);
        serverState().desktopName = std::string(200, 'h');
    }
    RfbViewer v("127.0.0.2");
    connect(v);
    RfbViewer::ServerInit init;
    ASSERT_TRUE(v.handshake(init));
    EXPECT_EQ(init.name, std::string(128, 'h'));
    std::lock_guard<std::mutex> lock(serverState().desktopNameMutex);
    EXPECT_EQ(serverState().desktopName.size(), 128u);
}

TEST_F(ServerTest, ServerInitWaitsForTheGeometryMutex) {
    RfbViewer v("127.0.0.2");
    connect(v);
    Bytes b;
    ASSERT_NO_FATAL_FAILURE(exchangeVersions(v, "RFB 003.008\n", b));
    ASSERT_TRUE(v.send(Bytes{1}));
    ASSERT_TRUE(v.read(4, b));
    {
        std::lock_guard<std::mutex> geometry(serverState().resolutionMutex);
        ASSERT_TRUE(v.send(Bytes{1}));
        // A geometry change is under way: the viewer's thread stops at its lock.
        ASSERT_TRUE(waitFor([this] { return someThreadWaitsFor(serverState().resolutionMutex); }));
        EXPECT_EQ(v.pending(), 0u);
        EXPECT_EQ(stateOf(v), 3);
    }
    ASSERT_TRUE(v.read(24, b));
    EXPECT_TRUE(waitFor([&] { return stateOf(v) == 4; }));
}

// --- the reverse connection ---

struct BadTarget {
    const char* host;
    int port;
    const char* logText;
};

class BadTargetTest : public ServerTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(BadTargetTest, MakesNoViewerAndTriesNoConnect) {
    server::connectReverseClient(serverState(), GetParam().host, GetParam().port);
    ASSERT_TRUE(waitFor([this] { return server::rfbViewerThreadCount(serverState()) == 0; }));
    EXPECT_EQ(log(), GetParam().logText);
    EXPECT_EQ(server::rfbClientCount(serverState()), 0);
}

INSTANTIATE_TEST_SUITE_P(
        Targets, BadTargetTest,
        ::testing::Values(BadTarget{"localhost", 5900, "Error resolving reverse host localhost\n"},
                          BadTarget{"255.255.255.255", 5900, "Error resolving reverse host 255.255.255.255\n"},
                          BadTarget{"127.0.0.2", 0, "Invalid reverse port 0 for host 127.0.0.2\n"},
                          BadTarget{"127.0.0.2", 65536, "Invalid reverse port 65536 for host 127.0.0.2\n"}),
        [](const ::testing::TestParamInfo<BadTarget>& info) {
            return caseName(std::string(info.param.host) + "_" + std::to_string(info.param.port));
        });

TEST_F(ServerTest, RefusedConnectTriesOnceMoreAndGivesUp) {
    uint16_t port;
    {
        RfbViewer probe("127.0.0.5");  // a port that nobody listens on once it is closed
        port = probe.port();
    }
    server::connectReverseClient(serverState(), "127.0.0.5", port);
    ASSERT_TRUE(waitFor([this] { return server::rfbViewerThreadCount(serverState()) == 0; }));
    const std::string p = std::to_string(port);
    EXPECT_EQ(log(), "Error connecting to reverse host 127.0.0.5:" + p +
                             "\nError connecting to reverse host127.0.0.5:" + p + ": Connection refused\n");
}

TEST_F(ServerTest, ConnectTimesOutWithoutBlockingTheCaller) {
    settings().connectTimeoutMs = 500;
    buildServer();
    // A listener whose accept queue is full drops further SYNs: the connect hangs.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.6", &a.sin_addr);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    // Full once a filler's connection is complete (it then waits in the queue).
    ASSERT_TRUE(waitFor([&] {
        for (int f : fillers) {
            pollfd p{f, POLLOUT, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) return true;
        }
        return false;
    }));
    server::connectReverseClient(serverState(), "127.0.0.6", ntohs(a.sin_port));
    // Returned at once: the connect runs on the viewer's own thread.
    EXPECT_EQ(server::rfbViewerThreadCount(serverState()), 1);
    ASSERT_TRUE(waitFor([this] { return server::rfbViewerThreadCount(serverState()) == 0; }));
    EXPECT_NE(log().find("Error connecting to reverse host 127.0.0.6:"), std::string::npos) << log();
    EXPECT_EQ(server::rfbClientCount(serverState()), 0);
    for (int f : fillers) ::close(f);
    ::close(lfd);
}

}  // namespace
}  // namespace zev::test
