// The capture selection with in-memory clicks and windows: where the area
// frame goes and what area the screen server gets, which presses pick which
// window, what a confirmation hands to the screen server, and the faults of
// picking (a click on no window, a confirmation without a pick, a click
// monitor that cannot start).
#include "controller/capture_selection.h"

#include <gtest/gtest.h>

#include <deque>

#include "Server/capture_state.h"
#include "Server/server_state.h"
#include "platform/main_thread.h"
#include "platform/memory/memory_click_monitor.h"
#include "platform/memory/memory_window_list.h"

namespace zev::test {
namespace {

using controller::CaptureSelection;
using platform::Click;
using platform::PixelRect;
using platform::WindowInfo;
using platform::WindowLevel;
using server::CaptureRect;

// Records what the selection does to the frame and the outline.
class FakeFrames : public controller::CaptureWindows {
public:
    void showAreaFrame(const PixelRect& f) override {
        area = f;
        areaShown = true;
    }
    void hideAreaFrame() override { areaShown = false; }
    void redrawAreaFrame() override { ++redraws; }
    void setOutlineFrame(const PixelRect& f) override { outline = f; }
    void showOutline() override { outlineShown = true; }
    void hideOutline() override { outlineShown = false; }

    PixelRect area, outline;
    bool areaShown = false, outlineShown = false;
    int redraws = 0;
};

constexpr int kOwnPid = 777;

class CaptureSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        main_thread::uninstall();
        screen.setAreaCapture(false);
        screen.setWindowCapture(false);
        screen.setSizeChanged(false);
        make();
    }
    void TearDown() override {
        selection.reset();
        screen.setAreaCapture(false);
        screen.setWindowCapture(false);
        screen.setSizeChanged(false);
    }
    void make() {
        selection.reset();
        CaptureSelection::Services s;
        s.clicks = clicks;
        s.windows = windows;
        s.display = [this] { return std::optional<PixelRect>(display); };
        s.frames = frames;
        s.confirmWindow = [this] {
            ++questions;
            if (answers.empty()) return true;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
        s.cannotWatchClicks = [this] { ++cannotWatch; };
        s.ownPid = kOwnPid;
        selection = std::make_unique<CaptureSelection>(screen, std::move(s));
    }
    static Click press(int x, int y, int button = 1, int count = 1) { return {button, count, {x, y}}; }
    bool geometryAnnounced() { return screen.state().isResolutionChange.exchange(0) != 0; }

    PixelRect display{0, 0, 1280, 800};
    std::shared_ptr<platform::MemoryClickMonitor> clicks = std::make_shared<platform::MemoryClickMonitor>();
    std::shared_ptr<platform::MemoryWindowList> windows = std::make_shared<platform::MemoryWindowList>();
    std::shared_ptr<FakeFrames> frames = std::make_shared<FakeFrames>();
    server::ScreenServer screen;
    std::unique_ptr<CaptureSelection> selection;
    std::deque<bool> answers;
    int questions = 0, cannotWatch = 0;
};

TEST_F(CaptureSelectionTest, AreaFrameStartsInTheMiddleAndReportsItsArea) {
    display = {0, 0, 1440, 900};
    selection->doSelectAreaCapture();
    EXPECT_TRUE(screen.captureSelection().isVideoCapture);
    EXPECT_TRUE(geometryAnnounced());
    EXPECT_TRUE(frames->areaShown);
    EXPECT_EQ(frames->area, (PixelRect{360, 225, 720, 450}));
    // The frame reports the area one pixel inside its red line (top-left origin);
    // the screen server keeps it with the origin at the bottom left.
    selection->areaChanged({376, 241, 688, 418});
    EXPECT_EQ(screen.captureSelection().CaptureRange, (CaptureRect{376, 241, 688, 418}));
    selection->areaChanged({16, 16, 100, 50});
    EXPECT_EQ(screen.captureSelection().CaptureRange, (CaptureRect{16, 834, 100, 50}));
    // Moving the frame is no geometry change of its own.
    EXPECT_FALSE(geometryAnnounced());
    selection->screenChanged();
    EXPECT_EQ(frames->redraws, 1);

    selection->doSelectAreaCapture();
    EXPECT_FALSE(screen.captureSelection().isVideoCapture);
    EXPECT_TRUE(geometryAnnounced());
    EXPECT_FALSE(frames->areaShown);
    selection->screenChanged();
    EXPECT_EQ(frames->redraws, 1);
}

TEST_F(CaptureSelectionTest, OnlyAPrimarySingleClickOnAnotherProgramsNormalWindowPicks) {
    windows->setWindows({
            {1, {0, 0, 300, 200}, "Menu", 50, WindowLevel::Popup},
            {2, {0, 0, 400, 300}, "ZEV:login code 0042", 60, WindowLevel::Normal},
            {3, {0, 0, 400, 300}, "Windows Capture", 61, WindowLevel::Normal},
            {4, {0, 0, 500, 400}, "Our own", kOwnPid, WindowLevel::Normal},
            {5, {100, 100, 500, 400}, "Editor", 4242, WindowLevel::Normal},
            {6, {0, 0, 1280, 800}, "Desktop", 1, WindowLevel::Desktop},
    });
    selection->doGetWindowRange_WC();
    ASSERT_TRUE(selection->isGetWindow());
    ASSERT_TRUE(clicks->running());
    struct Case {
        const char* name;
        Click click;
    } ignored[] = {
            {"right button", press(150, 150, 3)},
            {"second press of a double click", press(150, 150, 1, 2)},
            {"popup, present window, outline and own window over it", press(50, 50)},
            {"no window", press(1000, 700)},
            {"a window of ours the list leaves out, over the editor", {1, 1, {150, 150}, true}},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        clicks->click(c.click);
        EXPECT_FALSE(selection->picked());
        EXPECT_FALSE(frames->outlineShown);
    }
    clicks->click(press(150, 150));
    ASSERT_TRUE(selection->picked());
    EXPECT_EQ(selection->picked()->id, 5u);
    EXPECT_TRUE(frames->outlineShown);
    EXPECT_EQ(frames->outline, (PixelRect{98, 98, 504, 404}));
    // Starting again while picking changes nothing.
    selection->doGetWindowRange_WC();
    EXPECT_TRUE(selection->picked());
}

TEST_F(CaptureSelectionTest, ConfirmingHandsThePickedWindowToTheScreenServer) {
    windows->setWindows({{9, {-100, 50, 400, 300}, "Slides", 4321, WindowLevel::Normal}});
    // Nothing outlined yet: no question, nothing confirmed.
    selection->doChooseWindow_WC();  // not picking
    selection->doGetWindowRange_WC();
    selection->doChooseWindow_WC();
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(selection->isSetWindow());

    clicks->click(press(10, 60));
    // A click on the desktop afterwards keeps the outlined window.
    clicks->click(press(900, 700));
    answers = {false, true};
    selection->doChooseWindow_WC();  // "No": picking goes on
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(selection->isGetWindow());
    EXPECT_FALSE(screen.captureSelection().isWindowCapture);
    geometryAnnounced();
    selection->doChooseWindow_WC();
    EXPECT_TRUE(selection->isSetWindow());
    EXPECT_FALSE(selection->isGetWindow());
    EXPECT_FALSE(clicks->running());
    const auto sel = screen.captureSelection();
    EXPECT_TRUE(sel.isWindowCapture);
    EXPECT_EQ(sel.CaptureRange_Win, (CaptureRect{0, 450, 300, 300}));
    EXPECT_TRUE(geometryAnnounced());
    const auto id = screen.state().capture.registeredWindow();
    EXPECT_EQ(id.regW, 9u);
    EXPECT_EQ(id.registerWinPID, 4321);
    EXPECT_EQ(id.title, "Slides");

    // Area capture ends window capture; the outline goes.
    selection->doSelectAreaCapture();
    EXPECT_FALSE(screen.captureSelection().isWindowCapture);
    EXPECT_FALSE(frames->outlineShown);
    EXPECT_FALSE(selection->isSetWindow());
}

TEST_F(CaptureSelectionTest, ClosingEndsPickingOrCaptureAndLeavesAnUnusedOutlineAlone) {
    frames->outlineShown = true;  // as some other path left it
    selection->doCloseWindow_WC();
    EXPECT_TRUE(frames->outlineShown);

    windows->setWindows({{3, {10, 10, 100, 100}, "Terminal", 99, WindowLevel::Normal}});
    selection->doGetWindowRange_WC();
    clicks->click(press(20, 20));
    selection->doCloseWindow_WC();
    EXPECT_FALSE(selection->isGetWindow());
    EXPECT_FALSE(clicks->running());
    EXPECT_FALSE(frames->outlineShown);
    // A new picking forgets the old pick.
    selection->doGetWindowRange_WC();
    EXPECT_FALSE(selection->picked());
}

TEST_F(CaptureSelectionTest, AClickMonitorThatCannotStartLeavesPickingOff) {
    clicks->setAvailable(false);
    selection->doGetWindowRange_WC();
    EXPECT_EQ(cannotWatch, 1);
    EXPECT_FALSE(selection->isGetWindow());
    selection->doChooseWindow_WC();
    EXPECT_EQ(questions, 0);
}

TEST_F(CaptureSelectionTest, TheCaptureThreadsOutlineCallsReachTheOutlineOnlyWhileAWindowIsCaptured) {
    windows->setWindows({{9, {100, 100, 200, 100}, "Slides", 4321, WindowLevel::Normal}});
    const auto hooks = screen.state().capture.windowOutlineHooks();
    ASSERT_TRUE(hooks.doSetWindowRange_WC);
    hooks.doSetWindowRange_WC({0, 0, 10, 10});
    EXPECT_EQ(frames->outline, PixelRect{});  // nothing captured yet
    selection->doGetWindowRange_WC();
    clicks->click(press(150, 150));
    selection->doChooseWindow_WC();
    // Bottom-left (98, 598) on an 800-high display is top-left (98, 98).
    hooks.doSetWindowRange_WC({98, 598, 204, 104});
    EXPECT_EQ(frames->outline, (PixelRect{98, 98, 204, 104}));
    hooks.doOrderOut_WC();
    EXPECT_FALSE(frames->outlineShown);
    hooks.doOrderFront_WC();
    EXPECT_TRUE(frames->outlineShown);
    selection.reset();
    EXPECT_FALSE(screen.state().capture.windowOutlineHooks().doOrderFront_WC);
}

}  // namespace
}  // namespace zev::test
