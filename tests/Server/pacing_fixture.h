// Shared set-up of the send-pacing tests: a screen reader that counts its
// reads, and a server fixture that runs the real capture and output threads
// on a small frame and puts the settings and screen state back afterwards.
#pragma once

#include <atomic>
#include <memory>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "Server/server_fixture.h"
#include "gateway/rfb_framebuffer.h"
#include "platform/capture_services.h"

namespace zev::test {

// A screen reader counting its reads.
class CountingScreen final : public platform::ScreenReader {
public:
    explicit CountingScreen(std::shared_ptr<platform::ScreenReader> inner) : inner_(std::move(inner)) {}
    platform::PixelRect screenRect() override { return inner_->screenRect(); }
    platform::PixelRect read(const platform::PixelRect& area, uint8_t* dst, ptrdiff_t stride) override {
        ++reads;
        return inner_->read(area, dst, stride);
    }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<platform::ScreenReader> inner_;
};

class PacingFixture : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        saved_ = settings();
        settings().geometrySettleMs = 20;
        settings().viewerMaxWaitMs = 30000;
    }
    // Starts the capture and output threads on a `width` x `height` frame,
    // once the server is built with the test's capture services.
    void startThreads(int width, int height) {
        server_->setOutputSize(width, height);
        ASSERT_TRUE(server::rfbScreenInit(server_->state()));
        server_->state().isResolutionChange = 0;
        server::setRunThreadBodies(server_->state(), server::clientOutput, server::captureThreadFor(server_->state()));
    }
    void TearDown() override {
        ServerTest::TearDown();
        const std::string log = settings().logFile, trace = settings().traceFile;
        settings() = saved_;
        settings().logFile = log;
        settings().traceFile = trace;
    }

    gateway::RfbFramebuffer connectViewer(gateway::RfbViewer& v) {
        v.setMaxBacklog(1 << 20);
        connect(v);
        gateway::RfbViewer::ServerInit init;
        EXPECT_TRUE(v.handshake(init));
        return gateway::RfbFramebuffer(init.width, init.height);
    }
    uint64_t published() const { return server_->state().capture.frame().published; }

    Settings saved_;
};

}  // namespace zev::test
