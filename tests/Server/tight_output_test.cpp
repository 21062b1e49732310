// Tight on the output thread, end to end to the simulated viewer: a JPEG too
// long for one rectangle goes as bands, and the update's header counts every
// band, so the viewer decodes the whole picture.
#include <random>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/encoder_install.h"
#include "Server/output_fixture.h"
#include "Server/output_thread.h"
#include "Server/screen_geometry.h"
#include "Server/tight_encoder.h"
#include "Server/tight_output.h"
#include "gateway/rfb_framebuffer.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_screen_reader.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;

class TightOutputTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        serverState().QualityValue = 100;
        // Grainy content, so that the JPEG of the frame is long.
        screen_ = std::make_shared<platform::MemoryScreenReader>(160, 120);
        std::mt19937 rng(3);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) screen_->setPixel(x, y, x < 80 ? 0xC00000 | (rng() & 0x1F1F1F) : 0x0000C0);
        ASSERT_NO_FATAL_FAILURE(startOutput(screen_, 160, 120));
    }
    std::shared_ptr<platform::MemoryScreenReader> screen_;
};

TEST_F(TightOutputTest, LongJpegGoesAsBandsAllCountedInTheHeader) {
    RfbViewer v("127.0.0.2");
    connect(v);
    RfbViewer::ServerInit init;
    ASSERT_TRUE(v.handshake(init));
    // Before Tight is chosen (no Tight rectangle can be under way, and the
    // list mutex comes after updateLock): data over 1500 bytes splits into bands.
    ASSERT_TRUE(withRecord(v, [](server::rfbClientRec* cl) { server::rfbTightEncoderState(cl).maxDataLength = 1500; }));
    ASSERT_TRUE(v.send(RfbViewer::setEncodings({7})));
    RfbFramebuffer fb(init.width, init.height);
    std::vector<RfbFramebuffer::Rect> rects;
    bool banded = false;
    const auto end = std::chrono::steady_clock::now() + kEventCeiling;
    while (!banded && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(fb.readUpdate(v, rects, kEventCeilingMs)) << fb.why() << "\n" << log();
        int rows = 0;
        for (const auto& r : rects)
            if (r.encoding == 7) rows += r.h;
        banded = rects.size() > 1 && rows == fb.height() && rects.front().encoding == 7;
    }
    ASSERT_TRUE(banded) << log();
    // The whole picture arrived: red-ish on the left, blue on the right.
    for (int y = 4; y < 116; y += 8) {
        EXPECT_GT(int(fb.at(20, y) >> 16), 150) << y;
        EXPECT_GT(int(fb.at(140, y) & 0xFF), 150) << y;
        EXPECT_LT(int(fb.at(140, y) >> 16), 40) << y;
    }
    EXPECT_EQ(server::rfbClientCount(serverState()), 1);
}

}  // namespace
}  // namespace zev::test
