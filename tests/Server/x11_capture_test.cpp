// Under a private Xvfb, with the capture services the program installs: what
// is drawn on the X screen reaches the gateway's viewer, halved into the
// output frame, and follows the screen as it changes.
#include <xcb/xcb.h>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/output_fixture.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "gateway/rfb_framebuffer.h"
#include "platform/capture_services.h"
#include "platform/linux/linux_services.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;

TEST_F(ServerTest, XScreenReachesTheViewerHalvedIntoTheOutputFrame) {
    XServer x = XServer::xvfb(640, 400);
    ASSERT_TRUE(x.ok()) << x.error();
    RootPainter painter(x.display());
    painter.warp(639, 399);  // the pointer out of the way of the checked pixels
    painter.fill(0, 0, 640, 400, 0x336699);
    painter.fill(0, 0, 320, 200, 0xFF0000);
    painter.fill(320, 200, 320, 200, 0x00FF00);
    platform::ServerServices services = platform::makeLinuxServices(x.display());
    ASSERT_TRUE(services.capture.screen);
    settings().geometrySettleMs = 20;
    settings().viewerMaxWaitMs = 10000;  // frames stream without pause; never look stalled
    buildServer(services.capture);
    server_->setOutputSize(320, 200);
    ASSERT_TRUE(server::rfbScreenInit(server_->state()));
    server_->state().isResolutionChange = 0;
    server::setRunThreadBodies(server_->state(), server::clientOutput, server::captureThreadFor(server_->state()));

    RfbViewer v("127.0.0.2");
    connect(v);
    RfbViewer::ServerInit init;
    ASSERT_TRUE(v.handshake(init));
    ASSERT_EQ(init.width, 320);
    ASSERT_EQ(init.height, 200);
    RfbFramebuffer fb(320, 200);
    ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
    EXPECT_EQ(fb.at(10, 10), 0xFF0000u);
    EXPECT_EQ(fb.at(150, 90), 0xFF0000u);
    EXPECT_EQ(fb.at(250, 50), 0x336699u);
    EXPECT_EQ(fb.at(200, 150), 0x00FF00u);
    EXPECT_EQ(fb.at(10, 150), 0x336699u);

    // The screen changes: the next frames follow.
    painter.fill(0, 0, 320, 200, 0x0000FF);
    bool followed = false;
    for (int i = 0; i < 500 && !followed; ++i) {
        ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        followed = fb.at(10, 10) == 0x0000FFu;
    }
    EXPECT_TRUE(followed);

    v.close();
    ASSERT_TRUE(waitFor([this] { return server::rfbClientCount(serverState()) == 0; }));
    stopOutput();
}

}  // namespace
}  // namespace zev::test
