// The controller's capture actions with an in-memory click monitor and window
// list: a desktop whose clicks cannot be watched is told to the user and
// leaves picking off; confirming a pick shows the present window and asks
// first, "No" keeps picking, "Yes" captures the window.
#include <gtest/gtest.h>

#include "Server/capture_state.h"
#include "Server/screen_server.h"
#include "Server/server_state.h"
#include "controller/capture_selection.h"
#include "controller/controller_fixture.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_click_monitor.h"
#include "platform/memory/memory_window_list.h"

namespace zev::test {
namespace {

class CaptureActions : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        windows_->setWindows({{9, {100, 100, 300, 200}, "Slides", 4321, platform::WindowLevel::Normal}});
        screen.reset();
        screen =
                std::make_unique<server::ScreenServer>(platform::ServerServices{{nullptr, nullptr, windows_, nullptr}});
    }
    void TearDown() override { ControllerFixture::TearDown(); }
    std::shared_ptr<platform::MemoryClickMonitor> clicks_ = std::make_shared<platform::MemoryClickMonitor>();
    std::shared_ptr<platform::MemoryWindowList> windows_ = std::make_shared<platform::MemoryWindowList>();
};

TEST_F(CaptureActions, UnwatchableClicksAreToldAndPickingStaysOff) {
    clicks_->setAvailable(false);
    clickMonitor = clicks_;
    auto& c = make();
    c.performAction("doGetWindowRange_WC");
    ASSERT_FALSE(ui.alerts().empty());
    EXPECT_FALSE(ui.alerts().back().question);
    EXPECT_EQ(ui.alerts().back().text, "WC_s2");
    EXPECT_FALSE(c.captureSelection().isGetWindow());
    // Nothing to confirm: no question.
    const size_t alerts = ui.alerts().size();
    c.performAction("doChooseWindow_WC");
    EXPECT_EQ(ui.alerts().size(), alerts);
}

TEST_F(CaptureActions, ConfirmingAsksOverThePresentWindow) {
    clickMonitor = clicks_;
    auto& c = make();
    c.performAction("doGetWindowRange_WC");
    ASSERT_TRUE(c.captureSelection().isGetWindow());
    ASSERT_TRUE(clicks_->click({1, 1, {200, 150}, false}));
    ASSERT_TRUE(c.captureSelection().picked().has_value());

    ui.answerQuestions({false, true});
    c.performAction("doChooseWindow_WC");
    ASSERT_EQ(ui.alerts().size(), 1u);
    EXPECT_TRUE(ui.alerts().back().question);
    EXPECT_EQ(ui.alerts().back().title, "msg:panel_title2");
    EXPECT_EQ(ui.alerts().back().text, "WC_s1");
    EXPECT_TRUE(ui.isWindowVisible("presentWindow"));
    EXPECT_TRUE(c.captureSelection().isGetWindow());
    EXPECT_FALSE(screen->captureSelection().isWindowCapture);

    c.performAction("doChooseWindow_WC");
    EXPECT_TRUE(c.captureSelection().isSetWindow());
    EXPECT_TRUE(screen->captureSelection().isWindowCapture);
    EXPECT_EQ(screen->state().capture.registeredWindow().regW, 9u);
    EXPECT_FALSE(clicks_->running());

    c.performAction("doCloseWindow_WC");
    EXPECT_FALSE(screen->captureSelection().isWindowCapture);
}

}  // namespace
}  // namespace zev::test
