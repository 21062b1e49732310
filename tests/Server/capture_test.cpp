// The captured screen as the gateway's viewer sees it: each frame is decoded
// from the Raw updates the simulated gateway receives and compared pixel by
// pixel with the in-memory screen (geometry with black bars, the pointer,
// pause and blank, size changes, window capture, viewer pixel formats), plus
// the failure paths of a run (no screen, an update abandoned half-way).
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/encoder_install.h"
#include "Server/output_fixture.h"
#include "Server/output_thread.h"
#include "Server/pixel_source.h"
#include "Server/screen_geometry.h"
#include "Server/screen_server.h"
#include "gateway/rfb_framebuffer.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_cursor_source.h"
#include "platform/memory/memory_screen_reader.h"
#include "platform/memory/memory_window_list.h"

namespace zev::test {
namespace {

using gateway::RfbFramebuffer;
using gateway::RfbViewer;
using gateway::ViewerPixelFormat;

constexpr uint32_t kSlate = 0x336699;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kAmber = 0xCC8800;

// True when every component of a and b differs by at most 4: the bilinear
// scaler may lose a little even on a uniform picture.
bool near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > 4 || d < -4) return false;
    }
    return true;
}

// Puts the capture inputs of `screen` back to their start-up values.
void resetCaptureInputs(server::ScreenServer& screen) {
    server::ServerState& s = screen.state();
    s.isPause = false;
    s.isBlank = false;
    s.present_time = 0;
    s.isChangeScreenParameters = 0;
    screen.setWindowCapture(false);
    screen.setAreaCapture(false);
    screen.setRegisteredWindow(0, 0, "");
    screen.setWindowOutlineHooks({});
    screen.setOutputSize(1024, 768);
    s.isResolutionChange = 0;
}

// A 4 x 2 cursor with its hot spot at (1, 1): opaque red, alpha 96 green
// (see-through), alpha 97 blue (blended over white), opaque white; then
// alpha 128 black (blended), opaque green, two transparent pixels.
void showTestCursor(platform::MemoryCursorSource& cursor) {
    cursor.setImage(4, 2, {1, 1},
                    {0xFFFF0000u, 0x6000FF00u, 0x610000FFu, 0xFFFFFFFFu, 0x80000000u, 0xFF00FF00u, 0u, 0u});
}

class CaptureTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        screen_ = std::make_shared<platform::MemoryScreenReader>(320, 240);
        cursor_ = std::make_shared<platform::MemoryCursorSource>();
        windows_ = std::make_shared<platform::MemoryWindowList>();
        buildServer({screen_, cursor_, windows_, nullptr});
        resetCaptureInputs(*server_);
        server::setRunThreadBodies(serverState(), server::clientOutput, server::captureThreadFor(serverState()));
    }

    // A screen of width x height filled with one colour, captured into an
    // outputWidth x outputHeight frame; the geometry is built before any viewer.
    void useScreen(int width, int height, int outputWidth, int outputHeight, uint32_t colour = kSlate) {
        screen_->resize(width, height);
        screen_->fill({0, 0, width, height}, colour);
        server_->setOutputSize(outputWidth, outputHeight);
        ASSERT_TRUE(server::rfbScreenInit(server_->state()));
        server_->state().isResolutionChange = 0;
    }

    // A 320 x 240 slate screen captured as it is, the test cursor at (100, 50):
    // its opaque red pixel lands on (99, 49).
    void useScreenWithPointer() {
        useScreen(320, 240, 320, 240);
        showTestCursor(*cursor_);
        cursor_->setLocation({100, 50});
    }

    // Reads updates until pred holds after one (false after 30 seconds).
    bool updateWhere(RfbFramebuffer& fb, RfbViewer& v, const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<RfbFramebuffer::Rect> rects;
        while (std::chrono::steady_clock::now() < end) {
            if (!fb.readUpdate(v, rects)) {
                ADD_FAILURE() << fb.why();
                return false;
            }
            if (pred()) return true;
        }
        return false;
    }

    // The first pixel of the frame that is not near expected(x, y) (-1: any), as text ("" when none).
    static std::string firstMismatch(const RfbFramebuffer& fb, const std::function<int64_t(int, int)>& expected) {
        for (int y = 0; y < fb.height(); ++y)
            for (int x = 0; x < fb.width(); ++x) {
                const int64_t want = expected(x, y);
                if (want >= 0 && !near(fb.at(x, y), uint32_t(want))) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d,%d) is %06X, expected %06X", x, y, fb.at(x, y),
                                  unsigned(want));
                    return text;
                }
            }
        return "";
    }

    // True when every pixel is near colour.
    static bool allOf(const RfbFramebuffer& fb, uint32_t colour) {
        return firstMismatch(fb, [&](int, int) { return int64_t(colour); }).empty();
    }

    std::shared_ptr<platform::MemoryScreenReader> screen_;
    std::shared_ptr<platform::MemoryCursorSource> cursor_;
    std::shared_ptr<platform::MemoryWindowList> windows_;
};

// --- geometry: the picture scaled uniformly, black bars around it ---

struct GeometryCase {
    const char* name;
    int screenW, screenH, outW, outH;
    server::FrameRect picture;  // where the picture lies in the frame
};

class CaptureGeometryTest : public CaptureTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(CaptureGeometryTest, PictureKeepsItsShapeBetweenBlackBars) {
    const GeometryCase& c = GetParam();
    useScreen(c.screenW, c.screenH, c.outW, c.outH);
    // The top quarter red: shows that the picture is upright.
    const int band = c.screenH / 4;
    screen_->fill({0, 0, c.screenW, band}, kRed);
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_EQ(fb.width(), c.outW);
    ASSERT_EQ(fb.height(), c.outH);
    ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
    const server::FrameRect& p = c.picture;
    const std::string bad = firstMismatch(fb, [&](int x, int y) -> int64_t {
        if (x < p.x || x >= p.x + p.width || y < p.y || y >= p.y + p.height) return 0;  // bar
        const double srcY = (y - p.y + 0.5) * c.screenH / p.height;
        if (srcY < band - 3) return kRed;
        if (srcY > band + 3) return kSlate;
        return -1;  // the blended edge between the two
    });
    std::string spans;
    for (int y : {0, p.y, p.y + p.height / 2, c.outH - 1}) {
        int first = -1, last = -1;
        for (int x = 0; x < fb.width(); ++x)
            if (fb.at(x, y) != 0) {
                if (first < 0) first = x;
                last = x;
            }
        char t[80];
        std::snprintf(t, sizeof t, " row %d: %d..%d %06X", y, first, last, first >= 0 ? fb.at(first, y) : 0);
        spans += t;
    }
    EXPECT_EQ(bad, "") << c.name << spans;
}

INSTANTIATE_TEST_SUITE_P(
        Shapes, CaptureGeometryTest,
        ::testing::Values(GeometryCase{"letterbox", 360, 225, 256, 192, {0, 16, 256, 160}},
                          GeometryCase{"letterbox with odd remainder", 400, 200, 256, 131, {0, 2, 256, 128}},
                          GeometryCase{"pillarbox", 150, 200, 256, 192, {56, 0, 144, 192}},
                          GeometryCase{"same size", 256, 192, 256, 192, {0, 0, 256, 192}},
                          GeometryCase{"enlarged", 200, 150, 256, 192, {0, 0, 256, 192}}),
        [](const auto& info) {
            std::string n = info.param.name;
            for (char& ch : n)
                if (ch == ' ') ch = '_';
            return n;
        });

// --- the pointer ---

TEST_F(CaptureTest, PointerIsPaintedWithItsHotSpotOnTheLocationAndBlended) {
    useScreenWithPointer();
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(frameWhere(fb, v, [&] { return fb.at(99, 49) == kRed; }));
    EXPECT_EQ(fb.at(100, 49), kSlate);     // alpha 96: not painted
    EXPECT_EQ(fb.at(101, 49), 0x9E9EFFu);  // alpha 97 blue over white: 158 + 255 * 97 / 255
    EXPECT_EQ(fb.at(102, 49), kWhite);
    EXPECT_EQ(fb.at(99, 50), 0x7F7F7Fu);  // alpha 128 black over white
    EXPECT_EQ(fb.at(100, 50), kGreen);
    EXPECT_EQ(fb.at(101, 50), kSlate);
    EXPECT_EQ(fb.at(98, 49), kSlate);
    EXPECT_EQ(fb.at(99, 48), kSlate);

    // At the right edge the columns past it are dropped.
    cursor_->setLocation({318, 0});
    ASSERT_TRUE(frameWhere(fb, v, [&] { return fb.at(317, 0) == 0x7F7F7Fu; }));
    EXPECT_EQ(fb.at(318, 0), kGreen);
    EXPECT_EQ(fb.at(319, 0), kSlate);
    EXPECT_EQ(fb.at(99, 49), kSlate);  // gone from the old place
}

TEST_F(CaptureTest, AreaCaptureTakesItsPlaceAgainAfterTheDisplayChanges) {
    useScreen(320, 240, 160, 120);
    // The bottom-left quarter, held with the origin at the bottom left.
    screen_->fill({0, 120, 160, 120}, kRed);
    server_->setCaptureRange({0, 0, 160, 120});
    server_->setAreaCapture(true);
    ASSERT_TRUE(server::rfbScreenInit(server_->state()));
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(frameWhere(fb, v, [&] { return allOf(fb, kRed); }))
            << firstMismatch(fb, [](int, int) { return int64_t(kRed); });

    // The display grows taller; the area keeps its size and its place at the
    // bottom, now 240 rows further down from the top.
    screen_->resize(320, 480);
    screen_->fill({0, 0, 320, 480}, kGreen);
    screen_->fill({0, 360, 160, 120}, kBlue);
    server_->state().isChangeScreenParameters = 1;  // what the facade's displayChanged() sets
    EXPECT_TRUE(frameWhere(fb, v, [&] { return allOf(fb, kBlue); }))
            << firstMismatch(fb, [](int, int) { return int64_t(kBlue); });
}

TEST_F(CaptureTest, AreaCaptureLeavesOutAPointerOutsideTheArea) {
    useScreen(320, 240, 160, 120);
    // The area (0, 0, 160, 120) from the top left, held with the origin at the bottom left.
    server_->setCaptureRange({0, 120, 160, 120});
    server_->setAreaCapture(true);
    ASSERT_TRUE(server::rfbScreenInit(server_->state()));
    showTestCursor(*cursor_);
    cursor_->setLocation({160, 60});  // one column right of the area: its image would reach in
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_EQ(fb.width(), 160);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        EXPECT_EQ(fb.at(159, 59), kSlate);
    }
    cursor_->setLocation({100, 50});  // inside: painted
    EXPECT_TRUE(frameWhere(fb, v, [&] { return fb.at(99, 49) == kRed; }));
}

// --- pause and blank ---

TEST_F(CaptureTest, PauseFreezesThePictureWithoutThePointer) {
    useScreenWithPointer();
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(frameWhere(fb, v, [&] { return fb.at(99, 49) == kRed; }));
    server_->state().isPause = true;
    ASSERT_TRUE(frameWhere(fb, v, [&] { return fb.at(99, 49) == kSlate; }));
    screen_->fill({0, 0, 320, 240}, kAmber);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        EXPECT_TRUE(allOf(fb, kSlate)) << firstMismatch(fb, [](int, int) { return int64_t(kSlate); });
    }
    server_->state().isPause = false;
    EXPECT_TRUE(frameWhere(fb, v, [&] { return fb.at(10, 10) == kAmber && fb.at(99, 49) == kRed; }));
}

TEST_F(CaptureTest, BlankIsBlackAndAPauseAfterItShowsThePictureOfItsStart) {
    useScreen(320, 240, 256, 192);
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(frameWhere(fb, v, [&] { return allOf(fb, kSlate); }));
    server_->state().isBlank = true;
    ASSERT_TRUE(frameWhere(fb, v, [&] { return allOf(fb, 0); }));
    screen_->fill({0, 0, 320, 240}, kAmber);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        EXPECT_TRUE(allOf(fb, 0));
    }
    // Pause right after the blank: the picture of the moment the blank began.
    server_->state().isPause = true;
    server_->state().isBlank = false;
    ASSERT_TRUE(frameWhere(fb, v, [&] { return !allOf(fb, 0); }));
    EXPECT_TRUE(allOf(fb, kSlate)) << firstMismatch(fb, [](int, int) { return int64_t(kSlate); });
}

// A screen that notes the wall-clock second of every read.
class StampingScreen final : public platform::ScreenReader {
public:
    explicit StampingScreen(std::shared_ptr<platform::ScreenReader> inner) : inner_(std::move(inner)) {}
    platform::PixelRect screenRect() override { return inner_->screenRect(); }
    platform::PixelRect read(const platform::PixelRect& area, uint8_t* dst, ptrdiff_t stride) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            seconds_.push_back(std::time(nullptr));
        }
        return inner_->read(area, dst, stride);
    }
    int readsIn(std::time_t second) {
        std::lock_guard<std::mutex> lock(m_);
        return int(std::count(seconds_.begin(), seconds_.end(), second));
    }

private:
    std::shared_ptr<platform::ScreenReader> inner_;
    std::mutex m_;
    std::vector<std::time_t> seconds_;
};

TEST_F(CaptureTest, NothingIsCapturedDuringTheStampedSecond) {
    auto stamping = std::make_shared<StampingScreen>(screen_);
    buildServer({stamping, cursor_, windows_, nullptr});
    server::setRunThreadBodies(serverState(), server::clientOutput, server::captureThreadFor(serverState()));
    useScreen(160, 120, 160, 120);
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
    const std::time_t stamped = std::time(nullptr) + 1;
    server_->state().present_time = stamped;
    while (std::time(nullptr) < stamped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    screen_->fill({0, 0, 160, 120}, kAmber);
    while (std::time(nullptr) <= stamped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Frames stream all the time otherwise; within the second only a cycle
    // that checked the clock just before it may still read.
    EXPECT_LE(stamping->readsIn(stamped), 1);
    EXPECT_TRUE(frameWhere(fb, v, [&] { return fb.at(0, 0) == kAmber; }));
}

TEST_F(CaptureTest, SnapshotReadsTheScreenWhilePausedOrBlanked) {
    useScreen(320, 240, 256, 192);
    screen_->fill({10, 20, 30, 40}, kAmber);
    server_->state().isPause = true;
    server_->state().isBlank = true;
    std::vector<uint8_t> out;
    const server::FrameRect got = server_->desktopSnapshot({0, 10, 50, 80}, false, out);
    EXPECT_EQ(got, (server::FrameRect{0, 10, 50, 80}));
    ASSERT_EQ(out.size(), 50u * 80 * 4);
    auto px = [&](int x, int y) {
        const uint8_t* p = out.data() + (size_t(y) * 50 + x) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(px(0, 0), kSlate);
    EXPECT_EQ(px(10, 10), kAmber);  // screen (10, 20), top row first
    EXPECT_EQ(px(39, 49), kAmber);
    EXPECT_EQ(px(40, 50), kSlate);
    // Clipped to the display.
    EXPECT_EQ(server_->desktopSnapshot({300, 200, 50, 80}, false, out), (server::FrameRect{300, 200, 20, 40}));
}

// --- size changes ---

TEST_F(CaptureTest, QuarterModeHalvesTheFrameAfterANewFBSize) {
    useScreen(320, 240, 256, 192);
    ASSERT_TRUE(server_->state().sjclog.open());
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
    int outW = 0, outH = 0;
    server::outputFrameForMode(2, 256, 192, outW, outH);
    server_->setSizeChanged(server_->setOutputSize(outW, outH));
    // Every Raw rectangle before the NewFBSize has the old size, every one after it the new.
    bool resized = false;
    int newFrames = 0;
    std::vector<RfbFramebuffer::Rect> rects;
    for (int i = 0; i < 300 && newFrames < 3; ++i) {
        ASSERT_TRUE(fb.readUpdate(v, rects)) << fb.why();
        for (const auto& r : rects) {
            if (r.encoding == -223) {
                EXPECT_FALSE(resized);
                EXPECT_EQ(r.w, 128);
                EXPECT_EQ(r.h, 96);
                EXPECT_EQ(rects.size(), 1u);  // a message of its own
                resized = true;
            } else {
                ASSERT_EQ(r.encoding, 0);
                EXPECT_EQ(r.w, resized ? 128 : 256);
                if (resized) ++newFrames;
            }
        }
    }
    ASSERT_EQ(newFrames, 3);
    EXPECT_EQ(fb.sizeChanges(), 1);
    EXPECT_TRUE(allOf(fb, kSlate)) << firstMismatch(fb, [](int, int) { return int64_t(kSlate); });
    // The update trace follows each update.
    const std::string trace = readFile(settings().traceFile);
    EXPECT_NE(trace.find(" clientOutput:1265\n"), std::string::npos);
    EXPECT_NE(trace.find(" rfbSendFramebufferUpdate:1222 n=1 encode=0\n"), std::string::npos);
    EXPECT_NE(trace.find(" clientOutput:1343\n"), std::string::npos);
    server_->state().sjclog.close();
}

TEST_F(CaptureTest, SizeAskedForDuringAGeometryChangeIsNotLost) {
    settings().geometrySettleMs = 300;
    buildServer({screen_, cursor_, windows_, nullptr});
    server::setRunThreadBodies(serverState(), server::clientOutput, server::captureThreadFor(serverState()));
    useScreen(320, 240, 256, 192);
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
    server_->setSizeChanged(server_->setOutputSize(128, 96));
    std::vector<RfbFramebuffer::Rect> rects;
    // The new size goes out before the change settles: ask for another one meanwhile.
    while (fb.width() != 128) ASSERT_TRUE(fb.readUpdate(v, rects)) << fb.why();
    server_->setSizeChanged(server_->setOutputSize(200, 150));
    for (int i = 0; i < 1000 && fb.width() != 200; ++i) ASSERT_TRUE(fb.readUpdate(v, rects)) << fb.why();
    EXPECT_EQ(fb.width(), 200);
    EXPECT_EQ(fb.height(), 150);
}

TEST_F(CaptureTest, WindowCaptureFollowsTheMovingWindowAndTheScreenWhenItGoes) {
    useScreen(320, 240, 160, 120, 0);
    struct Outline {
        std::mutex m;
        std::vector<server::CaptureRect> placed;
        int shown = 0, hidden = 0;
    };
    auto outline = std::make_shared<Outline>();
    server_->setWindowOutlineHooks({[outline](const server::CaptureRect& r) {
                                        std::lock_guard<std::mutex> l(outline->m);
                                        outline->placed.push_back(r);
                                    },
                                    [outline] {
                                        std::lock_guard<std::mutex> l(outline->m);
                                        ++outline->shown;
                                    },
                                    [outline] {
                                        std::lock_guard<std::mutex> l(outline->m);
                                        ++outline->hidden;
                                    }});
    platform::WindowInfo w{7, {40, 30, 80, 60}, "Slides", 4242, platform::WindowLevel::Normal};
    windows_->setWindows({{9, {0, 0, 320, 240}, "Slides", 4242, platform::WindowLevel::Normal}, w});
    screen_->fill({40, 30, 80, 60}, kAmber);
    server_->setRegisteredWindow(4242, 7, "Slides");
    server_->setWindowCapture(true);
    server_->setSizeChanged(true);
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    // 80 x 60 enlarged to the whole 160 x 120 frame.
    ASSERT_TRUE(frameWhere(fb, v, [&] { return allOf(fb, kAmber); }))
            << firstMismatch(fb, [](int, int) { return int64_t(kAmber); });
    {
        std::lock_guard<std::mutex> l(outline->m);
        ASSERT_FALSE(outline->placed.empty());
        // Two pixels around the window, bottom-left origin.
        EXPECT_EQ(outline->placed.back(), (server::CaptureRect{38, 240 - 30 - 60 - 2, 84, 64}));
        EXPECT_GT(outline->shown, 0);
    }
    const int sizeChanges = fb.sizeChanges();

    // Moved: the new place is captured, with no size change.
    screen_->fill({0, 0, 320, 240}, 0);
    screen_->fill({200, 150, 80, 60}, kGreen);
    w.rect = {200, 150, 80, 60};
    windows_->setWindows({w});
    ASSERT_TRUE(frameWhere(fb, v, [&] { return allOf(fb, kGreen); }));
    EXPECT_EQ(fb.sizeChanges(), sizeChanges);

    // Partly off the display: clipped to it (40 x 60 enlarged into 80 x 120 between bars).
    w.rect = {280, 150, 80, 60};
    windows_->setWindows({w});
    screen_->fill({280, 150, 40, 60}, kBlue);
    ASSERT_TRUE(frameWhere(fb, v, [&] { return near(fb.at(80, 60), kBlue) && fb.at(10, 60) == 0; }))
            << std::hex << fb.at(80, 60) << " " << fb.at(10, 60) << " " << std::dec << fb.width() << "x" << fb.height()
            << " " << fb.sizeChanges();

    // Gone: the whole screen, and the outline hidden.
    windows_->setWindows({});
    ASSERT_TRUE(frameWhere(fb, v, [&] { return near(fb.at(120, 90), kGreen) && fb.at(10, 10) == 0; }))
            << std::hex << fb.at(120, 90) << " " << fb.at(10, 10) << " " << std::dec << fb.width() << "x" << fb.height()
            << " " << fb.sizeChanges();
    std::lock_guard<std::mutex> l(outline->m);
    EXPECT_GT(outline->hidden, 0);
}

// --- viewer pixel formats ---

struct FormatCase {
    const char* name;
    std::vector<uint8_t> setPixelFormat;
    ViewerPixelFormat decode;
};

class CaptureFormatTest : public CaptureTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CaptureFormatTest, ColoursSurviveTheViewersFormat) {
    const FormatCase& c = GetParam();
    useScreen(256, 192, 256, 192, kWhite);
    screen_->fill({0, 0, 128, 96}, kRed);
    screen_->fill({128, 0, 128, 96}, kGreen);
    screen_->fill({0, 96, 128, 96}, kBlue);
    // The first viewer chooses the format of every update; a second viewer
    // that joins once the format is in effect sees only updates in it.
    RfbViewer first("127.0.0.2");
    RfbFramebuffer unused = connectViewer(first);
    first.setMaxBacklog(0);  // never read here: it must not hold the updates up
    ASSERT_TRUE(first.send(c.setPixelFormat));
    server::rfbClientRec* rec = recordOf(first);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rec->updateLock);
        return rec->viewerFormat.bitsPerPixel == c.decode.bitsPerPixel;
    }));
    RfbViewer second("127.0.0.3");
    RfbFramebuffer fb = connectViewer(second, c.decode);
    ASSERT_TRUE(fb.readWholeFrame(second)) << fb.why();
    EXPECT_EQ(fb.at(10, 10), kRed) << c.name;
    EXPECT_EQ(fb.at(200, 10), kGreen) << c.name;
    EXPECT_EQ(fb.at(10, 150), kBlue) << c.name;
    EXPECT_EQ(fb.at(200, 150), kWhite) << c.name;
    first.close();
}

// SetPixelFormat: bpp, depth, big-endian, true colour, maxima, shifts.
INSTANTIATE_TEST_SUITE_P(
        Formats, CaptureFormatTest,
        ::testing::Values(FormatCase{"rgb565_little",
                                     RfbViewer::setPixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0),
                                     ViewerPixelFormat::rgb565()},
                          FormatCase{"rgb565_big", RfbViewer::setPixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
                                     [] {
                                         auto f = ViewerPixelFormat::rgb565();
                                         f.bigEndian = true;
                                         return f;
                                     }()},
                          FormatCase{"bgr233", RfbViewer::setPixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6),
                                     ViewerPixelFormat::bgr233()},
                          FormatCase{"colour_map", RfbViewer::setPixelFormat(8, 8, false, false, 0, 0, 0, 0, 0, 0),
                                     ViewerPixelFormat::bgr233()}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, LaterViewerKeepsGettingFramesAfterTheFirstLeaves) {
    useScreen(160, 120, 160, 120);
    RfbViewer a("127.0.0.2"), b("127.0.0.3");
    RfbFramebuffer fa = connectViewer(a);
    a.setMaxBacklog(0);  // never read here: it must not hold the updates up
    RfbFramebuffer fb = connectViewer(b);
    ASSERT_TRUE(fb.readWholeFrame(b)) << fb.why();
    a.close();
    screen_->fill({0, 0, 160, 120}, kAmber);
    EXPECT_TRUE(frameWhere(fb, b, [&] { return allOf(fb, kAmber); }))
            << firstMismatch(fb, [](int, int) { return int64_t(kAmber); });
    b.close();
    // The run ends: the first viewer's record goes with it.
    EXPECT_TRUE(waitFor(
            [this] { return server::rfbClientCount(serverState()) == 0 && !server::rfbRunEnding(serverState()); }));
}

// Frames of a few pixels (a tiny projector, a quarter of it, a scaled
// viewer): every update still carries its 4-byte header and 12-byte
// rectangle headers, which must fit the update buffer as well as the pixels.
TEST_F(CaptureTest, TinyFramesCarryTheirHeadersAcrossQuarterScaleAndANewRun) {
    useScreen(64, 48, 2, 2);
    for (int run = 0; run < 2; ++run) {  // present, stop, present again
        server_->setOutputSize(2, 2);
        server_->setSizeChanged(true);
        RfbViewer v("127.0.0.2");
        RfbFramebuffer fb = connectViewer(v);
        ASSERT_TRUE(frameWhere(fb, v, [&] { return fb.width() == 2 && fb.height() == 2; }));
        // A quarter of the 2x2 projector: 1x1 frames.
        int outW = 0, outH = 0;
        server::outputFrameForMode(2, 2, 2, outW, outH);
        ASSERT_EQ(outW, 1);
        server_->setSizeChanged(server_->setOutputSize(outW, outH));
        ASSERT_TRUE(updateWhere(fb, v, [&] { return fb.width() == 1 && fb.height() == 1; }));
        ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        // A viewer's scale request on the 1x1 frame: a NewFBSize of its own.
        ASSERT_TRUE(v.send(RfbViewer::scaleRequest(8, 2)));
        ASSERT_TRUE(waitFor([&] { return log().find("Server Side Scaling: 2") != std::string::npos; }));
        ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        EXPECT_FALSE(v.closed());
        v.close();
        ASSERT_TRUE(waitFor(
                [this] { return server::rfbClientCount(serverState()) == 0 && !server::rfbRunEnding(serverState()); },
                30000));
        log_->clear();
    }
    // 3x1 with a scale-2 request: the scaled size message in a 12-byte frame.
    server_->setSizeChanged(server_->setOutputSize(3, 1));
    RfbViewer w("127.0.0.3");
    RfbFramebuffer fw = connectViewer(w);
    ASSERT_TRUE(frameWhere(fw, w, [&] { return fw.width() == 3 && fw.height() == 1; }));
    ASSERT_TRUE(w.send(RfbViewer::scaleRequest(8, 2)));
    EXPECT_TRUE(updateWhere(fw, w, [&] { return fw.width() == 2 && fw.height() == 1; }));
    EXPECT_FALSE(w.closed());
}

// A new frame size is told as the size its rectangles have: nothing scales
// the pixels, so a scale one viewer asked for must not size what the others
// are told (seen as a viewer that joined after a scale request getting
// ServerInit at a quarter's size, then Raw rectangles of the full size).
TEST_F(CaptureTest, NewFrameSizeIsTheSizeOfItsRectanglesWhateverAViewerScaled) {
    useScreen(64, 48, 4, 3);
    RfbViewer a("127.0.0.2");
    RfbFramebuffer fa = connectViewer(a);
    ASSERT_TRUE(fa.readWholeFrame(a)) << fa.why();
    ASSERT_TRUE(a.send(RfbViewer::scaleRequest(8, 2)));
    ASSERT_TRUE(updateWhere(fa, a, [&] { return fa.width() == 2; }));  // its scaled size, before b comes
    RfbViewer b("127.0.0.3");
    RfbFramebuffer fb = connectViewer(b);
    ASSERT_EQ(fb.width(), 4);
    ASSERT_TRUE(fb.readWholeFrame(b)) << fb.why();
    server_->setSizeChanged(server_->setOutputSize(8, 6));
    // Black at the new size until its first picture, then the picture.
    ASSERT_TRUE(frameWhere(fb, b, [&] { return fb.width() == 8 && fb.height() == 6 && allOf(fb, kSlate); }));
    EXPECT_EQ(fb.sizeChanges(), 1);
}

// The process exits (a signal's end) while a run streams frames to a viewer
// that stopped reading: the threads still writing updates must not meet
// state that exit() destroyed. Checked in a child copy of this program (the
// sanitizer build reports any such use and fails the child).
TEST_F(CaptureTest, ProcessExitWhilePresentingMeetsNoDestroyedState) {
    if (std::getenv("ZEV_TEST_EXIT_CHILD")) {
        useScreen(64, 48, 64, 48);
        RfbViewer v("127.0.0.2");
        RfbFramebuffer fb = connectViewer(v);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
        v.setMaxBacklog(0);
        screen_->fill({0, 0, 64, 48}, kAmber);
        std::exit(0);
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ZEV_TEST_EXIT_CHILD", "1", 1);
        execl(self.c_str(), self.c_str(), "--gtest_filter=CaptureTest.ProcessExitWhilePresentingMeetsNoDestroyedState",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000)) << "the child hangs";
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- failures ---

// An encoder that writes part of its rectangle (flushed to the viewers when
// `flushFirst`) and then fails.
template <bool flushFirst>
class FailingEncoder : public server::Encoder {
public:
    static inline std::atomic<int> attempts{0};  // rectangles it was asked for
    int32_t encoding() const override { return 2; }
    bool writeRect(const server::EncodeRect&, server::UpdateBuffer& update, const server::EncodeParams&) override {
        ++attempts;
        const uint8_t zeros[12] = {};
        update.append(zeros, sizeof zeros);
        if (flushFirst) update.flush();
        return false;
    }
};

// Installs a test encoder for RRE (2) for the life of the object.
struct EncoderGuard {
    EncoderGuard(server::ServerState& s, server::EncoderFactory make) : state(s) {
        server::rfbSetRectEncoder(s, 2, std::move(make));
    }
    ~EncoderGuard() { server::rfbInstallRreZlibEncoders(state); }
    server::ServerState& state;
};

TEST_F(CaptureTest, UpdateAbandonedAfterAPieceWentOutClosesItsViewers) {
    useScreen(160, 120, 160, 120);
    EncoderGuard guard(serverState(), [] { return std::make_unique<FailingEncoder<true>>(); });
    RfbViewer a("127.0.0.2"), b("127.0.0.3");
    RfbFramebuffer fa = connectViewer(a);
    RfbFramebuffer fb = connectViewer(b);
    ASSERT_TRUE(fa.readWholeFrame(a)) << fa.why();
    // Not read from here on: they must not hold the updates up.
    a.setMaxBacklog(0);
    b.setMaxBacklog(0);
    ASSERT_TRUE(a.send(RfbViewer::setEncodings({2})));
    // Both got the broken update's first piece: neither may read on.
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
}

TEST_F(CaptureTest, UpdateAbandonedBeforeAnyPieceWentOutClosesNobody) {
    useScreen(160, 120, 160, 120);
    EncoderGuard guard(serverState(), [] { return std::make_unique<FailingEncoder<false>>(); });
    RfbViewer a("127.0.0.2");
    RfbFramebuffer fa = connectViewer(a);
    ASSERT_TRUE(fa.readWholeFrame(a)) << fa.why();
    const int before = FailingEncoder<false>::attempts;
    ASSERT_TRUE(a.send(RfbViewer::setEncodings({2})));
    // The broken update was tried...
    ASSERT_TRUE(waitFor([&] { return FailingEncoder<false>::attempts > before; }));
    // ...and none of it went out: the viewer stays, and asking for Raw again
    // it reads whole frames with no RRE rectangle on the way.
    ASSERT_TRUE(a.send(RfbViewer::setEncodings({0})));
    ASSERT_TRUE(fa.readWholeFrame(a)) << fa.why();
    EXPECT_EQ(fa.rectsOf(2), 0);
    EXPECT_FALSE(a.closed());
}

TEST_F(CaptureTest, RunWithoutAScreenEndsAndTheNextViewerStartsAnother) {
    buildServer({});
    server::setRunThreadBodies(serverState(), server::clientOutput, server::captureThreadFor(serverState()));
    for (const char* addr : {"127.0.0.2", "127.0.0.3"}) {
        RfbViewer v(addr);
        connect(v);
        EXPECT_TRUE(v.waitClosed()) << addr;
        ASSERT_TRUE(waitFor([this] {
            return server::rfbClientCount(serverState()) == 0 && !server::rfbRunEnding(serverState());
        })) << addr;
    }
}

// Without a viewer the size of dst is unknown: a buffer sized for an 8-bit
// viewer (one byte a pixel) must be neither overrun (ASan) nor written.
TEST(PixelSource, NoViewerLeavesTheBufferAlone) {
    std::vector<uint8_t> dst(16, 0xAB);
    std::vector<uint8_t> frame(16 * 4, 0x99);
    EXPECT_FALSE(server::readViewerPixels(nullptr, server::topDownView(frame.data(), 4, 4), dst.data(), 0, 0, 4, 4));
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xAB));
}

TEST_F(CaptureTest, PixelSourceNeverWaitsForAGeometryChange) {
    useScreen(160, 120, 160, 120);
    RfbViewer v("127.0.0.2");
    RfbFramebuffer fb = connectViewer(v);
    ASSERT_TRUE(fb.readWholeFrame(v)) << fb.why();
    v.setMaxBacklog(0);  // not read from here on: the updates must not wait for it
    server::rfbClientRec* rec = recordOf(v);
    ASSERT_NE(rec, nullptr);
    std::vector<uint8_t> dst(16 * 4, 0xAB);
    // Runs fn while another thread holds m.
    auto whileHeld = [](std::mutex& m, const std::function<void()>& fn) {
        std::promise<void> held, release;
        std::thread holder([&] {
            std::lock_guard<std::mutex> lock(m);
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        fn();
        release.set_value();
        holder.join();
    };
    // The pixels an update's encoders are handed: the published frame under
    // the update's lease, in the viewer's format (its pixelReader) or the
    // frame's own (Tight's JPEG).
    server::PublishedFrame& published = server_->state().capture.frame();
    std::mutex& rebuild = server_->state().myReadPixelMutex;
    auto viewerPixels = [&](const server::ImageView& frame, int x, int y) {
        return server::readViewerPixels(rec, frame, dst.data(), x, y, 4, 4);
    };
    auto framePixels = [&](const server::ImageView& frame, std::vector<uint8_t>& out) {
        return server::FramePixelSource(frame, &rec->translation, rec->viewerFormat)
                .readFramePixels(out.data(), 0, 0, 4, 4);
    };
    // A geometry change under way: nothing delivered, and black written in
    // its place (never what the destination held before).
    whileHeld(rebuild, [&] {
        std::lock_guard<std::mutex> lock(rec->updateLock);
        const server::FrameLease lease(published, rebuild);
        EXPECT_FALSE(viewerPixels(lease.view(), 0, 0));
    });
    EXPECT_EQ(dst, std::vector<uint8_t>(16 * 4, 0));
    // The frame's own pixels (Tight's JPEG) follow the same rules.
    std::vector<uint8_t> bgrx(16 * 4, 0xAB);
    whileHeld(rebuild, [&] {
        const server::FrameLease lease(published, rebuild);
        EXPECT_FALSE(framePixels(lease.view(), bgrx));
    });
    EXPECT_EQ(bgrx, std::vector<uint8_t>(16 * 4, 0));
    // The geometry only read (a ServerInit being written, a size asked for):
    // pixels as usual, for both readers.
    whileHeld(server_->state().resolutionMutex, [&] {
        std::lock_guard<std::mutex> lock(rec->updateLock);
        const server::FrameLease lease(published, rebuild);
        EXPECT_TRUE(viewerPixels(lease.view(), 0, 0));
        EXPECT_TRUE(framePixels(lease.view(), bgrx));
    });
    EXPECT_EQ(dst[0], 0x99);
    EXPECT_EQ(bgrx[0], 0x99);
    std::lock_guard<std::mutex> lock(rec->updateLock);
    const server::FrameLease lease(published, rebuild);
    // Any rectangle of the frame, not only the whole of it.
    EXPECT_TRUE(viewerPixels(lease.view(), 150, 110));
    EXPECT_EQ(dst[0], 0x99);  // blue byte of the slate colour
    EXPECT_EQ(dst[2], 0x33);
}

}  // namespace
}  // namespace zev::test
