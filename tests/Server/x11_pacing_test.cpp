// The screen server on a private Xvfb, through the capture services the
// program installs (DAMAGE, XFixes, the X screen reader), against the
// gateway's viewer: a still screen is not read and reaches the viewer only as
// its once-a-second resend; a box drawn on the screen goes out as one update
// carrying it; pause freezes what is drawn meanwhile and blank is black.
// Everything waits for updates or for the capture's own looks, never for a
// time; the only clock is the bound on how many resends a still second holds.
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "Server/pacing_fixture.h"
#include "platform/linux/linux_services.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;
using Clock = std::chrono::steady_clock;

constexpr int kW = 320, kH = 240;
constexpr uint32_t kSlate = 0x336699, kAmber = 0xCC8800, kTeal = 0x00AA99;

// The X damage reports, counting the capture's looks.
class CountingDamage final : public platform::ScreenDamage {
public:
    explicit CountingDamage(std::shared_ptr<platform::ScreenDamage> inner) : inner_(std::move(inner)) {}
    bool tracksDamage() const override { return inner_->tracksDamage(); }
    platform::ScreenChanges take(int timeoutMs) override {
        auto c = inner_->take(timeoutMs);
        ++takes;
        return c;
    }
    void wake() override { inner_->wake(); }
    std::atomic<int> takes{0};

private:
    std::shared_ptr<platform::ScreenDamage> inner_;
};

// Colours after Tight, which may send a picture of several colours as JPEG.
bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 24) return false;
    return true;
}

class XPacingTest : public PacingFixture {
protected:
    void SetUp() override {
        PacingFixture::SetUp();
        settings().stillResendMs = 1000;  // the default, named: the tests count its resends
        ASSERT_TRUE(x_.ok()) << x_.error();
        painter_ = std::make_unique<RootPainter>(x_.display());
        painter_->warp(kW - 1, kH - 1);  // the pointer in a corner no check looks at
        painter_->fill(0, 0, kW, kH, kSlate);
        platform::CaptureServices s = platform::makeLinuxServices(x_.display()).capture;
        ASSERT_TRUE(s.screen && s.damage && s.damage->tracksDamage());
        screen_ = std::make_shared<CountingScreen>(s.screen);
        damage_ = std::make_shared<CountingDamage>(s.damage);
        s.screen = screen_;
        s.damage = damage_;
        // The ServerTest's recording input and power services, not the X ones.
        buildServer(s);
        ASSERT_NO_FATAL_FAILURE(startThreads(kW, kH));  // one to one: a change goes out as its own part
    }

    // One update, and whether it covered the whole frame (its rectangles do
    // not overlap: their areas add up to the frame's).
    struct Update {
        bool whole = false;
        std::vector<RfbFramebuffer::Rect> rects;
    };
    bool readUpdate(RfbViewer& v, RfbFramebuffer& fb, Update& u) {
        if (!fb.readUpdate(v, u.rects)) {
            ADD_FAILURE() << fb.why();
            return false;
        }
        ++updatesRead_;
        long area = 0;
        for (const auto& r : u.rects)
            if (r.encoding >= 0) area += long(r.w) * r.h;  // not the pseudo-encodings
        u.whole = area == long(fb.width()) * fb.height();
        return true;
    }
    // Updates the server began for the viewer so far.
    int updatesBegun(const RfbViewer& v) {
        int n = -1;
        withRecord(v, [&](server::rfbClientRec* cl) { n = cl->stats.updateCount; });
        return n;
    }
    // Reads every update the server began for the viewer so far.
    bool catchUp(RfbViewer& v, RfbFramebuffer& fb, Update& u) {
        const int begun = updatesBegun(v);
        while (updatesRead_ < begun)
            if (!readUpdate(v, fb, u)) return false;
        return true;
    }
    // Reads updates until `pred` holds after one (the hang guard: resends
    // never stop); counts them.
    bool readUntil(RfbViewer& v, RfbFramebuffer& fb, const std::function<bool()>& pred, Update& last,
                   int* count = nullptr) {
        const auto end = Clock::now() + kEventCeiling;
        while (Clock::now() < end && readUpdate(v, fb, last)) {
            if (count) ++*count;
            if (pred()) return true;
        }
        ADD_FAILURE() << "last update: " << describe(last) << ", at (10, 10) " << std::hex << fb.at(10, 10);
        return false;
    }
    static std::string describe(const Update& u) {
        std::string s = u.whole ? "whole" : "part";
        for (const auto& r : u.rects)
            s += " (" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                 std::to_string(r.h) + " enc " + std::to_string(r.encoding) + ")";
        return s;
    }
    // Waits until the capture and output are idle: all published has left,
    // and the capture has looked again since, with nothing to read.
    void idle() {
        for (uint64_t p = ~0ull; p != published();) {
            p = published();
            ASSERT_TRUE(waitFor([&] { return server_->state().capture.frame().consumed >= p; }));
            const int until = damage_->takes + 3;
            ASSERT_TRUE(waitFor([&] { return damage_->takes >= until; }));
        }
    }

    int updatesRead_ = 0;
    XServer x_ = XServer::xvfb(kW, kH);
    std::unique_ptr<RootPainter> painter_;
    std::shared_ptr<CountingScreen> screen_;
    std::shared_ptr<CountingDamage> damage_;
};

// A part of the frame: whether the update's rectangles cover it.
bool covers(const std::vector<RfbFramebuffer::Rect>& rects, int x, int y, int w, int h) {
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px) {
            bool in = false;
            for (const auto& r : rects) in = in || (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h);
            if (!in) return false;
        }
    return true;
}

TEST_F(XPacingTest, StillScreenGoesOnlyAsItsResendAndADrawnBoxAsOneUpdate) {
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    Update u;
    ASSERT_TRUE(readUntil(
            v, fb, [&] { return u.whole && near(fb.at(10, 10), kSlate); }, u));
    idle();

    // Still: nothing is read; what arrives is the whole picture, again, no
    // more than once a resend interval. The window is however long the
    // viewer takes to get kResends whole pictures after the server went
    // idle; a busy machine only makes it longer. The k-th resend is published
    // (k - 1) intervals after the first, which may just precede the start.
    constexpr int kResends = 4;
    const int reads = screen_->reads;
    const auto start = Clock::now();
    ASSERT_TRUE(catchUp(v, fb, u));
    int updates = 0, wholes = 0;
    while (wholes < kResends) {
        ASSERT_TRUE(readUpdate(v, fb, u));
        ++updates;
        if (u.whole) ++wholes;
        EXPECT_TRUE(near(fb.at(10, 10), kSlate));
    }
    const long elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(updates, wholes) << "a still screen sent a part";
    EXPECT_LE(updates, 2 + elapsedMs / settings().stillResendMs) << updates << " updates in " << elapsedMs << " ms";
    EXPECT_EQ(screen_->reads, reads) << "a still screen was read";

    // A box drawn: the update that shows it carries it, as its own part (the
    // frame maps one to one); the one after it is the next resend, the box
    // still there, with no further read of the screen.
    idle();
    ASSERT_TRUE(catchUp(v, fb, u));
    const int before = screen_->reads;
    painter_->fill(40, 30, 60, 40, kAmber);
    // Before it, only whole resends of the picture as it was may come.
    const auto end = Clock::now() + kEventCeiling;
    while (Clock::now() < end && readUpdate(v, fb, u) && !near(fb.at(70, 50), kAmber))
        EXPECT_TRUE(u.whole) << "a part without the change: " << describe(u);
    ASSERT_TRUE(near(fb.at(70, 50), kAmber));
    EXPECT_TRUE(covers(u.rects, 40, 30, 60, 40)) << describe(u);
    EXPECT_TRUE(near(fb.at(20, 20), kSlate));
    EXPECT_TRUE(near(fb.at(110, 50), kSlate));
    const int afterChange = screen_->reads;
    EXPECT_GT(afterChange, before);
    ASSERT_TRUE(readUpdate(v, fb, u));
    EXPECT_TRUE(u.whole) << "a second update for one change";
    EXPECT_TRUE(near(fb.at(70, 50), kAmber));
    EXPECT_EQ(screen_->reads, afterChange);
}

TEST_F(XPacingTest, PauseFreezesWhatIsDrawnMeanwhileAndBlankIsBlack) {
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    Update u;
    ASSERT_TRUE(readUntil(
            v, fb, [&] { return u.whole && near(fb.at(10, 10), kSlate); }, u));
    idle();

    // Paused: the frozen picture goes out at once; drawing meanwhile is not
    // read, and the next update, begun after the drawing, is the resend of
    // the frozen picture.
    const uint64_t before = published();
    server_->state().isPause = true;
    ASSERT_TRUE(waitFor([&] { return published() > before; }));
    idle();
    ASSERT_TRUE(catchUp(v, fb, u));
    const int reads = screen_->reads;
    painter_->fill(0, 0, kW, kH / 2, kTeal);
    const int begun = updatesBegun(v);
    ASSERT_TRUE(readUntil(
            v, fb, [&] { return updatesRead_ > begun; }, u));
    EXPECT_TRUE(u.whole);
    EXPECT_TRUE(near(fb.at(10, 10), kSlate));
    EXPECT_EQ(screen_->reads, reads);

    // Blank: black at once, whatever the screen shows.
    server_->state().isBlank = true;
    ASSERT_TRUE(readUntil(
            v, fb, [&] { return fb.at(10, 10) == 0u && fb.at(10, 200) == 0u; }, u));

    // Both off: the screen as it is now, with what was drawn while paused.
    server_->state().isBlank = false;
    server_->state().isPause = false;
    ASSERT_TRUE(readUntil(
            v, fb, [&] { return near(fb.at(10, 10), kTeal) && near(fb.at(10, 200), kSlate); }, u));
}

}  // namespace
}  // namespace zev::test
