// The viewer list, the first-viewer rules of a run, closing viewers, and
// writes to slow or stalled gateways.
#include <sys/socket.h>

#include <cstdio>
#include <fstream>

#include "Server/server_fixture.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;
using Bytes = std::vector<uint8_t>;

TEST_F(ServerTest, NewRecordHasAWholeFrameBufferAndRegion) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::shared_ptr<server::rfbClientRec> record = server::rfbNewClient(serverState(), sv[0]);
    ASSERT_NE(record, nullptr);
    server::rfbClientRec* cl = record.get();
    EXPECT_TRUE(cl->isFirst);
    // The update fan-out's buffer holds a whole frame and its headers.
    EXPECT_EQ(server::rfbUpdateFanout(serverState()).capacity(), 3145728 + server::kUpdateHeaderRoom);
    pixman_box16_t* box = pixman_region_extents(&cl->pendingRegion);
    EXPECT_EQ(box->x1, 0);
    EXPECT_EQ(box->y1, 0);
    EXPECT_EQ(box->x2, 1024);
    EXPECT_EQ(box->y2, 768);
    EXPECT_EQ(cl->viewerFormat, serverState().rfbServerFormat);
    EXPECT_EQ(cl->chosenEncoding, 0);
    char greeting[13] = {0};
    ASSERT_EQ(read(sv[1], greeting, 12), 12);
    EXPECT_STREQ(greeting, "RFB 003.008\n");
    // Closing twice changes nothing and logs nothing.
    server::rfbCloseClient(cl);
    server::rfbCloseClient(cl);
    EXPECT_FALSE(cl->isOpen());
    char c;
    EXPECT_EQ(read(sv[1], &c, 1), 0);  // the peer sees the connection shut down
    server::rfbClientConnectionGone(cl);
    ::close(sv[1]);
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(server::rfbRunEnding(serverState()));
}

TEST_F(ServerTest, CloseAllOnAnEmptyListDoesNothing) {
    server::rfbCloseAllClients(serverState());
    server::rfbCloseClientByIp(serverState(), "127.0.0.2");
    server::rfbCloseClient(nullptr);
    EXPECT_EQ(server::rfbClientCount(serverState()), 0);
}

// True while a connection to 127.0.0.4:`port` waits for the listener's answer (SYN_SENT).
bool connectWaitsOn(uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    char remote[32];
    std::snprintf(remote, sizeof remote, "0400007F:%04X", port);
    std::string line;
    while (std::getline(tcp, line))
        if (line.find(std::string(" ") + remote + " 02 ") != std::string::npos) return true;
    return false;
}

// Closing every viewer also closes one still connecting (asked for by an
// extra gateway just before a quit): once the connection is made it is
// closed at once, and its thread ends.
TEST_F(ServerTest, CloseAllAlsoClosesAViewerStillConnecting) {
    // A listener whose one-place queue is taken: the server's connect waits for room.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(0x7F000004);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const uint16_t port = ntohs(addr.sin_port);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), len), 0);

    server::connectReverseClient(serverState(), "127.0.0.4", port);
    ASSERT_TRUE(waitFor([&] { return connectWaitsOn(port); }));
    server::rfbCloseAllClients(serverState());
    // Room in the queue: the connect goes through at its next try.
    ::close(::accept(listener, nullptr, nullptr));
    const int viewer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(viewer, 0);
    const timeval guard{kEventCeilingMs / 1000, 0};
    setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    EXPECT_TRUE(waitFor([this] { return server::rfbViewerThreadCount(serverState()) == 0; }));
    EXPECT_EQ(server::rfbClientCount(serverState()), 0);
    // The viewer saw the greeting and then the end of the connection.
    char got[64];
    size_t n = 0;
    for (ssize_t r; (r = ::recv(viewer, got + n, sizeof got - n, 0)) > 0;) n += size_t(r);
    EXPECT_EQ(std::string(got, n), "RFB 003.008\n");
    for (int fd : {viewer, filler, listener}) ::close(fd);
}

TEST_F(ServerTest, ListIsNewestFirstAndCloseByIpTakesEveryViewerOfTheAddress) {
    RfbViewer a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.3");
    connectAndInit(a);
    connectAndInit(b);
    connectAndInit(c);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 3; }));
    std::vector<uint16_t> order;
    auto* it = server::rfbGetClientIterator(serverState());
    while (server::rfbClientRec* cl = server::rfbClientIteratorNext(it)) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getpeername(cl->socket(), reinterpret_cast<sockaddr*>(&addr), &len);
        order.push_back(ntohs(addr.sin_port));
    }
    server::rfbReleaseClientIterator(it);
    EXPECT_EQ(order, (std::vector<uint16_t>{c.port(), b.port(), a.port()}));

    server::rfbCloseClientByIp(serverState(), "127.0.0.9");  // nobody
    server::rfbCloseClientByIp(serverState(), "127.0.0.3");  // both b and c: a stop leaves none of the address behind
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
    EXPECT_FALSE(a.closed());
}

TEST_F(ServerTest, RunGoesOnForOthersAfterTheFirstViewerCloses) {
    RfbViewer a("127.0.0.2"), b("127.0.0.3");
    connectAndInit(a);
    std::vector<RfbViewer::Rect> rects;
    ASSERT_TRUE(a.readUpdate(rects));
    connectAndInit(b);
    ASSERT_TRUE(b.readUpdate(rects));  // a new viewer gets a whole frame
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].w, 1024);
    server::rfbClientRec* first = nullptr;
    withRecord(a, [&](server::rfbClientRec* cl) { first = cl; });
    ASSERT_TRUE(first && first->isFirst);
    a.close();
    ASSERT_TRUE(waitFor([&] { return !first->isOpen(); }));
    // The first record stays (closed) while b is served from it.
    EXPECT_EQ(server::rfbClientCount(serverState()), 2);
    server::rfbMarkWholeFrame(first);
    ASSERT_TRUE(b.readUpdate(rects));
    b.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
}

// The output thread serves a run while its first viewer is open or another
// is listed. When it stops, the run is ending in the same step: a viewer
// arriving then waits for the next run (above) instead of joining one that
// nobody serves any more and getting no update at all.
TEST_F(ServerTest, RunStopsBeingJoinableWhenNobodyIsLeftToServe) {
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    std::shared_ptr<server::rfbClientRec> first = server::rfbNewClient(serverState(), a[0]);
    std::shared_ptr<server::rfbClientRec> other = server::rfbNewClient(serverState(), b[0]);
    ASSERT_TRUE(first && other);
    ASSERT_TRUE(first->isFirst);
    ASSERT_FALSE(other->isFirst);
    server::rfbCloseClient(first.get());
    EXPECT_TRUE(server::rfbRunContinues(first.get()));  // the other viewer is still served
    EXPECT_FALSE(server::rfbRunEnding(serverState()));
    server::rfbCloseClient(other.get());
    server::rfbClientConnectionGone(other.get());
    EXPECT_FALSE(server::rfbRunContinues(first.get()));
    EXPECT_TRUE(server::rfbRunEnding(serverState()));
    server::rfbClientConnectionGone(first.get());
    EXPECT_FALSE(server::rfbRunEnding(serverState()));
    ::close(a[1]);
    ::close(b[1]);
}

TEST_F(ServerTest, ViewerArrivingDuringTeardownStartsANewRun) {
    // Shared with the capture threads, which outlive this function's body.
    struct State {
        std::atomic<int> runs{0};
        std::atomic<bool> releaseTeardown{false};
    };
    auto state = std::make_shared<State>();
    std::atomic<int>& runs = state->runs;
    std::atomic<bool>& releaseTeardown = state->releaseTeardown;
    server::setRunThreadBodies(serverState(), nullptr, [state](server::rfbClientRec* first) {
        std::atomic<int>& runs = state->runs;
        std::atomic<bool>& releaseTeardown = state->releaseTeardown;
        ++runs;
        server::ServerState& s = first->server;
        s.startOutput = true;
        server::rfbSignalRun(s);
        server::rfbWaitRun(s, -1, [&s] { return s.stopCheckChangeRgn.load(); });
        server::rfbWaitRun(s, -1, [&] { return releaseTeardown.load(); });
        server::rfbEndCapture(first);
    });
    RfbViewer a("127.0.0.2");
    connectAndInit(a);
    a.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbRunEnding(serverState()); }));
    RfbViewer b("127.0.0.3");
    server::connectReverseClient(serverState(), b.address(), b.port());
    ASSERT_TRUE(b.accept());
    // The greeting waits until the old run has gone: the viewer is held before it.
    ASSERT_TRUE(waitFor([this] { return server::rfbViewersAwaitingTeardown(serverState()) == 1; }));
    EXPECT_EQ(b.totalReceived(), 0u);
    releaseTeardown = true;
    server::rfbSignalRun(serverState());
    RfbViewer::ServerInit init;
    ASSERT_TRUE(b.handshake(init));
    bool first = false;
    ASSERT_TRUE(waitFor([&] { return withRecord(b, [&](server::rfbClientRec* cl) { first = cl->isFirst; }); }));
    EXPECT_TRUE(first);
    EXPECT_TRUE(waitFor([&] { return runs == 2; }));
}

TEST_F(ServerTest, CaptureThatEndsEarlyStillLetsTheNextRunStart) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    server::setRunThreadBodies(serverState(), nullptr,
                               [runs](server::rfbClientRec*) { ++*runs; });  // no screen: gives up
    for (const char* addr : {"127.0.0.2", "127.0.0.3"}) {
        RfbViewer v(addr);
        connectAndInit(v);
        v.close();
        ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
    }
    EXPECT_EQ(*runs, 2);
    EXPECT_FALSE(server::rfbRunEnding(serverState()));
}

TEST_F(ServerTest, StalledGatewayIsClosedAndOthersKeepTheirUpdates) {
    // Short enough for a quick test, long enough that the good gateway's
    // reader, starved for a moment on a busy machine, never looks stalled.
    settings().viewerWriteStepMs = 100;
    settings().viewerMaxWaitMs = 2000;
    buildServer();
    StalledRun run;
    ASSERT_NO_FATAL_FAILURE(startStalledRun(run));
    RfbViewer& good = run.good;
    std::vector<RfbViewer::Rect>& rects = run.rects;
    server::rfbClientRec* first = run.first.get();
    // Frames until the buffers are full and the write gives up on the stalled gateway.
    for (int i = 0; i < 40 && server::rfbClientCount(serverState()) == 2; ++i) {
        server::rfbMarkWholeFrame(first);
        ASSERT_TRUE(good.readUpdate(rects)) << i;
        EXPECT_EQ(rects.size(), 1u);
    }
    EXPECT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
    EXPECT_NE(log().find("rfbSendUpdateBuf: write: Connection timed out\n"), std::string::npos) << log();
    // The good one is still served.
    server::rfbMarkWholeFrame(first);
    ASSERT_TRUE(good.readUpdate(rects));
}

TEST_F(ServerTest, ClosingAViewerDoesNotWaitForItsBlockedWrite) {
    settings().viewerMaxWaitMs = 60000;  // the write alone would block a minute
    buildServer();
    StalledRun run;
    ASSERT_NO_FATAL_FAILURE(startStalledRun(run));
    // Fill the buffers: the output thread then blocks in the write to the stalled one.
    const bool blocked = blockInStalledWrite(run);
    // The UI side closes it while the write is stuck: returns at once, the write ends.
    server::rfbCloseClientByIp(serverState(), "127.0.0.3");
    run.stopMarking();
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
    // The good one's request is answered behind whatever updates were on their way.
    ASSERT_TRUE(run.good.send(RfbViewer::scaleRequest(15, 2)));
    uint8_t type = 0;
    ASSERT_TRUE(run.good.readTypeSkippingUpdates(type));
    ASSERT_EQ(type, 15);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(run.good.read(11, reply));
    server::rfbMarkWholeFrame(run.first.get());
    EXPECT_TRUE(run.good.readUpdate(run.rects));
}

TEST_F(ServerTest, RepliesNeverFallInsideAnUpdate) {
    RfbViewer a("127.0.0.2");
    connectAndInit(a);
    std::vector<RfbViewer::Rect> rects;
    ASSERT_TRUE(a.readUpdate(rects));
    server::rfbClientRec* first = nullptr;
    withRecord(a, [&](server::rfbClientRec* cl) { first = cl; });
    for (int round = 0; round < 5; ++round) {
        // A 3 MB update goes out in pieces while the viewer asks for scale replies.
        server::rfbMarkWholeFrame(first);
        ASSERT_TRUE(a.send(RfbViewer::scaleRequest(15, static_cast<uint8_t>(2 + round % 2))));
        int updates = 0, replies = 0;
        while (updates < 1 || replies < 1) {
            uint8_t type = 0xFF;
            std::vector<uint8_t> b;
            ASSERT_TRUE(a.read(1, b));
            type = b[0];
            if (type == 15) {
                ASSERT_TRUE(a.read(11, b));
                ++replies;
            } else {
                ASSERT_EQ(type, 0) << "a reply inside an update";
                ASSERT_TRUE(a.read(3, b));
                ASSERT_EQ(b[2], 1);
                ASSERT_TRUE(a.read(12, b));
                ASSERT_TRUE(a.read(1024u * 768 * 4, b));
                ++updates;
            }
        }
    }
}

}  // namespace
}  // namespace zev::test
