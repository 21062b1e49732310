// Under a private Xvfb: a viewer's keys and clicks reach an X window through
// the XTest injector, and a viewer nobody here wrote (TigerVNC's vncviewer in
// listen mode) completes the handshake with the server.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include "Server/server_fixture.h"
#include "platform/linux/x11_input_injector.h"
#include "support/x_event_recorder.h"
#include "support/xserver.h"

namespace zev::test {
namespace {

using gateway::RfbViewer;

TEST_F(ServerTest, ViewerInputReachesTheXServer) {
    XServer x = XServer::xvfb(1024, 768);
    ASSERT_TRUE(x.ok()) << x.error();
    XEventRecorder rec(x.display());
    ASSERT_TRUE(rec.ok());
    auto inj = std::make_shared<platform::X11InputInjector>(x.display());
    ASSERT_TRUE(inj->ok());
    buildServer({}, inj);

    RfbViewer v("127.0.0.2");
    connectAndInit(v);
    ASSERT_TRUE(v.send(RfbViewer::keyEvent(true, 'A')));  // the key of 'a'
    ASSERT_TRUE(v.send(RfbViewer::keyEvent(false, 'A')));
    ASSERT_TRUE(v.send(RfbViewer::pointerEvent(4, 300, 400)));  // right button
    ASSERT_TRUE(v.send(RfbViewer::pointerEvent(0, 300, 400)));
    ASSERT_TRUE(v.send(RfbViewer::keyEvent(true, 0xFFE3)));  // Control_L, held when the viewer goes
    // Keys and buttons in order (motion events aside; the button carries its position).
    auto keysAndButtons = [&](size_t n) {
        std::vector<XEventRecorder::Event> out;
        waitFor([&] {
            out.clear();
            for (const auto& e : rec.waitFor(1000, 20))
                if (e.type != XCB_MOTION_NOTIFY) out.push_back(e);
            return out.size() >= n;
        });
        return out;
    };
    auto ev = keysAndButtons(5);
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].type, XCB_KEY_PRESS);
    EXPECT_EQ(ev[0].detail, 'a');
    EXPECT_EQ(ev[1].type, XCB_KEY_RELEASE);
    EXPECT_EQ(ev[2].type, XCB_BUTTON_PRESS);
    EXPECT_EQ(ev[2].detail, 3u);
    EXPECT_EQ(ev[2].x, 300);
    EXPECT_EQ(ev[2].y, 400);
    EXPECT_EQ(ev[3].type, XCB_BUTTON_RELEASE);
    EXPECT_EQ(ev[4].type, XCB_KEY_PRESS);
    EXPECT_EQ(ev[4].detail, 0xFFE3u);
    v.close();
    ev = keysAndButtons(6);
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[5].type, XCB_KEY_RELEASE);  // released by the departing viewer
    EXPECT_EQ(ev[5].detail, 0xFFE3u);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
}

TEST_F(ServerTest, TigerVncViewerCompletesTheHandshake) {
    if (access("/usr/bin/vncviewer", X_OK) != 0) GTEST_SKIP() << "vncviewer not installed";
    XServer x = XServer::xvfb(1280, 1024);
    ASSERT_TRUE(x.ok()) << x.error();
    ListeningViewer viewer;
    ASSERT_TRUE(connectToNewListeningViewer(x.display(), viewer)) << log() << viewer.output;
    // The viewer reaches the normal state and tells us its encodings.
    EXPECT_TRUE(waitFor([&] { return log().find("ENCODING: ") != std::string::npos; })) << log();
    const std::string l = log();
    EXPECT_NE(l.find("Protocol version 3.8\n"), std::string::npos);
    EXPECT_NE(l.find("ENCODING: Tight for client 127.0.0.1\n"), std::string::npos) << l;
    endViewer(viewer);
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
}

}  // namespace
}  // namespace zev::test
