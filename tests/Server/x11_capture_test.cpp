// Under a private Xvfb, with the capture services the program installs: what
// is drawn on the X screen reaches the gateway's viewer, halved into the
// output frame, and follows the screen as it changes.
#include <xcb/xcb.h>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "Server/output_fixture.h"
#include "gateway/rfb_framebuffer.h"
#include "platform/capture_services.h"
#include "platform/linux/linux_services.h"
#include "support/xserver.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;

// A client that fills rectangles of the root window and moves the pointer.
class RootPainter {
public:
    explicit RootPainter(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        gc_ = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc_, screen_->root, 0, nullptr);
    }
    ~RootPainter() { xcb_disconnect(conn_); }

    // Fills a rectangle with 0x00RRGGBB (depth 24) and waits until it is done.
    void fill(int x, int y, int w, int h, uint32_t rgb) {
        xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(conn_, screen_->root, gc_, 1, &r);
        sync();
    }
    // Moves the pointer to (x, y) of the root window.
    void warp(int x, int y) {
        xcb_warp_pointer(conn_, XCB_NONE, screen_->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
        sync();
    }
    void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

private:
    xcb_connection_t* conn_;
    const xcb_screen_t* screen_;
    xcb_gcontext_t gc_;
};

TEST_F(ServerTest, XScreenReachesTheViewerHalvedIntoTheOutputFrame) {
    XServer x = XServer::xvfb(640, 400);
    ASSERT_TRUE(x.ok()) << x.error();
    RootPainter painter(x.display());
    painter.warp(639, 399);  // the pointer out of the way of the checked pixels
    painter.fill(0, 0, 640, 400, 0x336699);
    painter.fill(0, 0, 320, 200, 0xFF0000);
    painter.fill(320, 200, 320, 200, 0x00FF00);
    platform::installLinuxServices(x.display());
    ASSERT_TRUE(platform::captureServices().screen);
    settings().geometrySettleMs = 20;
    settings().viewerMaxWaitMs = 10000;  // frames stream without pause; never look stalled
    server::setOutputResolution(320, 200);
    ASSERT_TRUE(server::rfbScreenInit());
    server::srv().isResolutionChange = 0;
    server::setRunThreadBodies(server::clientOutput, server::refreshCallbackNew);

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
    ASSERT_TRUE(waitFor([] { return server::rfbClientCount() == 0; }));
    stopOutput();
}

}  // namespace
}  // namespace zev::test
