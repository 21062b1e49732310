// The screen server sends each new picture once, at once: with the in-memory
// screen and its change reports, a still screen is not read and sends only
// its resend; a drawn part goes out promptly, alone; the pointer and cursor
// are followed; without change reports only a differing picture goes; a
// later viewer gets the whole picture at once; pause and blank still freeze
// and blacken; a viewer that stops reading gets, once it reads again, the
// newest picture and none of those drawn meanwhile. Also the bound of the
// update trace.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <atomic>
#include <fstream>

#include "Server/pacing_fixture.h"
#include "platform/memory/memory_cursor_source.h"
#include "platform/memory/memory_screen_damage.h"
#include "platform/memory/memory_screen_reader.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;

constexpr uint32_t kSlate = 0x336699, kAmber = 0xCC8800, kRed = 0xFF0000;
constexpr int kW = 160, kH = 120;

class PacingTest : public PacingFixture {
protected:
    void SetUp() override {
        PacingFixture::SetUp();
        settings().viewerWriteStepMs = 1000;
        // No resend unless a test asks for one: an update then always stands for a change.
        settings().stillResendMs = 600000;
        memory_ = std::make_shared<platform::MemoryScreenReader>(kW, kH);
        memory_->fill({0, 0, kW, kH}, kSlate);
        screen_ = std::make_shared<CountingScreen>(memory_);
        cursor_ = std::make_shared<platform::MemoryCursorSource>();
        cursor_->setLocation({kW + 50, 5});  // off the screen until a test moves it
        damage_ = std::make_shared<platform::MemoryScreenDamage>();
        damage_->setPointer({kW + 50, 5});
        install(true);
        ASSERT_NO_FATAL_FAILURE(startThreads(kW, kH));
    }
    // Builds the server anew (before any viewer) capturing the test's screen.
    void install(bool withDamage) { buildServer({screen_, cursor_, nullptr, nullptr, withDamage ? damage_ : nullptr}); }
    // Draws a rectangle and reports it, as the display does.
    void draw(const platform::PixelRect& r, uint32_t colour) {
        memory_->fill(r, colour);
        damage_->damage(r);
    }
    // Waits until the capture thread has looked for changes `n` more times.
    void cycles(int n) {
        const int until = damage_->takes() + n;
        ASSERT_TRUE(waitFor([&] { return damage_->takes() >= until; }));
    }

    // Reads one update.
    bool readUpdate(RfbViewer& v, RfbFramebuffer& fb, std::vector<RfbFramebuffer::Rect>& rects) {
        if (!fb.readUpdate(v, rects)) {
            ADD_FAILURE() << fb.why();
            return false;
        }
        lastRects_ = rects;
        return true;
    }
    std::vector<RfbFramebuffer::Rect> lastRects_;  // of the last update read
    // Reads updates until pred holds after one.
    bool readUntil(RfbViewer& v, RfbFramebuffer& fb, const std::function<bool()>& pred) {
        std::vector<RfbFramebuffer::Rect> rects;
        while (readUpdate(v, fb, rects))
            if (pred()) return true;
        return false;
    }
    // Reads updates until one covers the whole frame.
    bool readWhole(RfbViewer& v, RfbFramebuffer& fb) {
        std::vector<RfbFramebuffer::Rect> rects;
        while (readUpdate(v, fb, rects))
            for (const auto& r : rects)
                if (r.x == 0 && r.y == 0 && r.w == fb.width() && r.h == fb.height()) return true;
        return false;
    }
    // Waits until the capture and output threads are idle: everything
    // published has been sent and the capture has looked again since.
    void idle(bool withDamage = true) {
        for (uint64_t p = ~0ull; p != published();) {
            p = published();
            ASSERT_TRUE(waitFor([&] { return server_->state().capture.frame().consumed >= p; }));
            if (withDamage) {
                cycles(3);
            } else {
                const int reads = screen_->reads;
                ASSERT_TRUE(waitFor([&] { return screen_->reads >= reads + 3; }));
            }
        }
    }

    std::shared_ptr<platform::MemoryScreenReader> memory_;
    std::shared_ptr<CountingScreen> screen_;
    std::shared_ptr<platform::MemoryCursorSource> cursor_;
    std::shared_ptr<platform::MemoryScreenDamage> damage_;
};

TEST_F(PacingTest, StillScreenIsNotReadAndADrawnPartGoesOutAloneAtOnce) {
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(readUntil(v, fb, [&] { return fb.at(10, 10) == kSlate; }));
    idle();
    // Still: the capture keeps looking (and checking the geometry), reads and sends nothing.
    const int reads = screen_->reads;
    const uint64_t sent = published();
    cycles(30);
    EXPECT_EQ(screen_->reads, reads);
    EXPECT_EQ(published(), sent);

    // A drawn part: one update of that part alone, with the new pixels.
    draw({20, 30, 40, 10}, kAmber);
    std::vector<RfbFramebuffer::Rect> rects;
    ASSERT_TRUE(readUntil(v, fb, [&] { return fb.at(25, 35) == kAmber; }));
    ASSERT_EQ(lastRects_.size(), 1u);
    rects = lastRects_;
    EXPECT_EQ(rects[0].x, 20);
    EXPECT_EQ(rects[0].y, 30);
    EXPECT_EQ(rects[0].w, 40);
    EXPECT_EQ(rects[0].h, 10);
    EXPECT_EQ(fb.at(25, 35), kAmber);
    EXPECT_EQ(fb.at(25, 45), kSlate);
    cycles(30);
    EXPECT_EQ(published(), sent + 1);
}

TEST_F(PacingTest, StillPictureIsResentWholeWithoutReadingTheScreen) {
    settings().stillResendMs = 100;
    install(true);
    ASSERT_NO_FATAL_FAILURE(startThreads(kW, kH));
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(readWhole(v, fb));
    idle();
    const int reads = screen_->reads;
    const uint64_t sent = published();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(readWhole(v, fb));
        EXPECT_EQ(fb.at(10, 10), kSlate);
    }
    ASSERT_TRUE(waitFor([&] { return published() >= sent + 3; }));
    EXPECT_EQ(screen_->reads, reads);
}

TEST_F(PacingTest, PointerMovesAndCursorChangesAreFollowed) {
    cursor_->setImage(2, 2, {0, 0}, std::vector<uint32_t>(4, 0xFFFF0000u));
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(readWhole(v, fb));
    cursor_->setLocation({50, 60});
    damage_->setPointer({50, 60});
    EXPECT_TRUE(readUntil(v, fb, [&] { return fb.at(50, 60) == kRed; }));
    cursor_->setImage(2, 2, {0, 0}, std::vector<uint32_t>(4, 0xFF00FF00u));
    damage_->cursorChanged();
    EXPECT_TRUE(readUntil(v, fb, [&] { return fb.at(50, 60) == 0x00FF00u; }));
}

TEST_F(PacingTest, WithoutChangeReportsOnlyADifferingPictureGoesOut) {
    install(false);
    ASSERT_NO_FATAL_FAILURE(startThreads(kW, kH));
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(readWhole(v, fb));
    idle(false);
    const uint64_t sent = published();
    const int reads = screen_->reads;
    // Read and compared again and again: the same picture goes nowhere.
    ASSERT_TRUE(waitFor([&] { return screen_->reads >= reads + 10; }));
    EXPECT_EQ(published(), sent);
    memory_->fill({0, 0, kW, kH}, kAmber);  // nobody reports it
    EXPECT_TRUE(readUntil(v, fb, [&] { return fb.at(80, 60) == kAmber; }));
}

TEST_F(PacingTest, LaterViewerGetsTheWholePictureAtOnce) {
    RfbViewer a("127.0.0.2"), b("127.0.0.3");
    RfbFramebuffer fa = connectViewer(a);
    ASSERT_TRUE(readWhole(a, fa));
    draw({0, 0, kW, 20}, kAmber);
    // Captured (the first viewer has it) before the second comes: a loaded
    // machine's capture may take the change only after b's first picture.
    ASSERT_TRUE(readUntil(a, fa, [&] { return fa.at(5, 5) == kAmber; }));
    RfbFramebuffer fb = connectViewer(b);
    ASSERT_TRUE(readWhole(b, fb));  // without any further change on the screen
    EXPECT_EQ(fb.at(5, 5), kAmber);
    EXPECT_EQ(fb.at(5, 50), kSlate);
}

TEST_F(PacingTest, PauseFreezesAndBlankIsBlackWhatEverIsDrawn) {
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(readWhole(v, fb));
    idle();
    // The first picture of a pause goes out at once (the frozen one).
    const uint64_t before = published();
    server_->state().isPause = true;
    ASSERT_TRUE(waitFor([&] { return published() > before; }));
    idle();
    const int reads = screen_->reads;
    const uint64_t frozen = published();
    draw({0, 0, kW, kH}, kAmber);
    cycles(30);
    EXPECT_EQ(screen_->reads, reads);
    EXPECT_EQ(published(), frozen);
    // Blank: black at once.
    server_->state().isBlank = true;
    EXPECT_TRUE(readUntil(v, fb, [&] { return fb.at(10, 10) == 0u; }));
    // Both off: the screen as it is now.
    server_->state().isPause = false;
    server_->state().isBlank = false;
    EXPECT_TRUE(readUntil(v, fb, [&] { return fb.at(10, 10) == kAmber; }));
}

// Noise, which no encoding shrinks, over the whole screen, with a block of
// `marker` in the top-left corner that tells the pictures apart.
void drawNoisePicture(platform::MemoryScreenReader& screen, uint32_t marker, uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            s = s * 1664525u + 1013904223u;
            screen.setPixel(x, y, s >> 8);
        }
    screen.fill({0, 0, 32, 32}, marker);
}

TEST_F(PacingTest, StalledViewerGetsTheNewestPictureNotTheOnesDrawnMeanwhile) {
    // Little may stay unsent in the server's socket, and the viewer's buffer
    // holds far less than one picture (160x120 of noise: 57 KB or more), so
    // the first picture sent after the viewer stops reading can't leave.
    // A write waits as long as the test may take.
    settings().viewerUnsentBytes = 1024;
    settings().viewerMaxWaitMs = kEventCeilingMs;
    install(true);
    ASSERT_NO_FATAL_FAILURE(startThreads(kW, kH));
    constexpr uint32_t kOld = 0x808080, kNewest = 0xFFFFFF;
    constexpr uint32_t kMeanwhile[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    RfbViewer v("127.0.0.2");
    ASSERT_TRUE(v.setReceiveBuffer(8192));
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(readWhole(v, fb));
    idle();
    int fd = -1;
    ASSERT_TRUE(withRecord(v, [&](server::rfbClientRec* cl) { fd = cl->socket(); }));
    const auto unsent = [fd] {
        int n = 0;
        return ::ioctl(fd, SIOCOUTQNSD, &n) == 0 ? n : 0;
    };

    // The viewer stops reading; the next picture is sent and gets stuck.
    v.pauseReading();
    const uint64_t before = published();
    drawNoisePicture(*memory_, kOld, 1);
    damage_->damage({0, 0, kW, kH});
    ASSERT_TRUE(waitFor([&] { return published() > before && unsent() > settings().viewerUnsentBytes; }));
    const uint64_t stuck = published();
    const int reads = screen_->reads;

    // Pictures drawn meanwhile: seen, but not read, since the last one has
    // not left; nothing is published, nothing queues behind it.
    uint32_t seed = 2;
    for (uint32_t marker : kMeanwhile) {
        drawNoisePicture(*memory_, marker, seed++);
        damage_->damage({0, 0, kW, kH});
        cycles(2);
    }
    drawNoisePicture(*memory_, kNewest, seed++);
    damage_->damage({0, 0, kW, kH});
    cycles(2);
    EXPECT_EQ(published(), stuck);
    EXPECT_EQ(screen_->reads, reads);
    EXPECT_LT(server_->state().capture.frame().consumed, stuck);

    // Reading again: what was on its way, then the newest picture, read
    // once; none drawn meanwhile ever comes.
    v.resumeReading();
    int updates = 0;
    std::vector<RfbFramebuffer::Rect> rects;
    while (fb.at(16, 16) != kNewest) {
        ASSERT_TRUE(readUpdate(v, fb, rects));
        ++updates;
        for (uint32_t marker : kMeanwhile) ASSERT_NE(fb.at(16, 16), marker) << "update " << updates;
    }
    EXPECT_LE(updates, 3) << "the stuck picture, a copy of the first one, then the newest";
    idle();
    EXPECT_EQ(published(), stuck + 1);
    EXPECT_EQ(screen_->reads, reads + 1);
}

TEST_F(PacingTest, TraceStartsAgainEmptyPastItsBound) {
    settings().traceMaxBytes = 4096;
    install(true);
    server::UpdateTrace& trace = server_->state().sjclog;
    ASSERT_TRUE(trace.open());
    for (int i = 0; i < 1000; ++i) trace.line("%ld %s:%d\n", 1700000000L + i, "clientOutput", 1265);
    trace.close();
    std::ifstream in(settings().traceFile);
    std::string line, last;
    size_t bytes = 0;
    int lines = 0;
    while (std::getline(in, line)) {
        bytes += line.size() + 1;
        ++lines;
        EXPECT_NE(line.find(" clientOutput:1265"), std::string::npos) << line;
        last = line;
    }
    EXPECT_LE(bytes, 4096u);
    EXPECT_GT(lines, 0);
    EXPECT_EQ(last, "1700000999 clientOutput:1265");
}

}  // namespace
}  // namespace zev::test
