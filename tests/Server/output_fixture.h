// The output thread streaming an in-memory screen to the simulated viewer:
// the settings and server state a streaming test runs under, the frame set
// up with the Tight encoder installed, and all of it undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/encoder_install.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "Server/server_fixture.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"
#include "platform/capture_services.h"
#include "platform/settings.h"
#include "support/frame_wait.h"

namespace zev::test {

// Frames stream without pause: a busy machine must not make a write look
// stalled.
inline void useStreamingSettings() {
    settings().geometrySettleMs = 20;
    settings().viewerWriteStepMs = 1000;
    settings().viewerMaxWaitMs = 10000;
}

// With the server capturing a screen: a w x h frame, Tight installed, and the
// output thread run for every viewer that connects from now on.
inline void startOutput(server::ServerState& state, int w, int h) {
    server::setOutputResolution(state, w, h);
    ASSERT_TRUE(server::rfbScreenInit(state));
    state.isResolutionChange = 0;
    server::rfbInstallTightEncoder(state);
    server::setRunThreadBodies(state, server::clientOutput, server::captureThreadFor(state));
}

// Back to the default settle time.
inline void stopOutput() { settings().geometrySettleMs = 500; }

// A screen-server test whose viewers get frames from the output thread.
class OutputTest : public ServerTest {
protected:
    void useSettings(Settings&) override { useStreamingSettings(); }
    void TearDown() override {
        ServerTest::TearDown();
        afterViewersEnd();
        stopOutput();
    }
    // What a test puts back once its viewers are gone, before the output stops.
    virtual void afterViewersEnd() {}

    // Builds the server anew capturing `screen` (before any viewer) and
    // starts the output on a w x h frame.
    void startOutput(std::shared_ptr<platform::ScreenReader> screen, int w, int h) {
        buildServer({std::move(screen), nullptr, nullptr, nullptr});
        test::startOutput(serverState(), w, h);
    }

    // Connects a viewer past its handshake; its framebuffer has ServerInit's size.
    gateway::RfbFramebuffer connectViewer(gateway::RfbViewer& v, gateway::ViewerPixelFormat format = {}) {
        v.setMaxBacklog(1 << 20);  // never more than a few frames behind
        connect(v);
        gateway::RfbViewer::ServerInit init;
        EXPECT_TRUE(v.handshake(init));
        return gateway::RfbFramebuffer(init.width, init.height, format);
    }
    // Reads whole frames until `pred` holds for one.
    static bool frameWhere(gateway::RfbFramebuffer& fb, gateway::RfbViewer& v, const std::function<bool()>& pred) {
        return readFramesUntil(fb, v, pred, {});
    }
};

}  // namespace zev::test
