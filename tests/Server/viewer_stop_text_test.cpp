// The stop text written onto every viewer connection before they are all
// closed: whole and between updates to each viewer that reads, and never
// held past its time-out by a viewer that stopped reading.
#include "Server/server_fixture.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;

const std::string kStop = "130\nCLOSEUSER\nAlice\n127.0.0.1\n\x1A\n";

std::chrono::steady_clock::time_point in(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

TEST_F(ServerTest, StopTextReachesEveryViewerWholeBetweenUpdates) {
    RfbViewer a("127.0.0.2"), b("127.0.0.3");
    connectAndInit(a);
    std::vector<RfbViewer::Rect> rects;
    ASSERT_TRUE(a.readUpdate(rects));
    connectAndInit(b);
    ASSERT_TRUE(b.readUpdate(rects));
    EXPECT_EQ(server::rfbWriteToAllClients(serverState(), kStop.data(), kStop.size(), in(kEventCeilingMs)), 2);
    for (RfbViewer* v : {&a, &b}) {
        uint8_t type = 0;
        ASSERT_TRUE(v->readTypeSkippingUpdates(type));
        EXPECT_EQ(type, '1');
        EXPECT_EQ(v->readText(kStop.size() - 1), kStop.substr(1));
    }
}

TEST_F(ServerTest, StopTextGivesUpOnAStalledViewerAtItsTimeOut) {
    settings().viewerMaxWaitMs = 600000;  // the update's write alone would block ten minutes
    buildServer();
    StalledRun run;
    ASSERT_NO_FATAL_FAILURE(startStalledRun(run));
    // Fill the buffers: the output thread then blocks in an update's write to the stalled one.
    const bool blocked = blockInStalledWrite(run);
    // Neither viewer can take the text before the blocked update ends: the
    // call returns at its own time-out, having written to nobody.
    EXPECT_EQ(server::rfbWriteToAllClients(serverState(), kStop.data(), kStop.size(), in(200)), 0);
    // Closing the stalled one ends the blocked write (and the marker's wait
    // for it); the good one, whose record the marker uses, stays.
    server::rfbCloseClientByIp(serverState(), "127.0.0.3");
    run.stopMarking();
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 1; }));
}

}  // namespace
}  // namespace zev::test
