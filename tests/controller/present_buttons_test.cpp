// The present buttons' tooltips and image by present mode, and the hover
// services of the image buttons and the tooltip window.
#include <gtest/gtest.h>

#include "controller/controller_fixture.h"

namespace zc = zev::controller;

namespace zev::test {
namespace {

struct FakeButton : zc::PresentButtonView {
    void setMyToolTip(const std::string& t) override { myTip = t; }
    std::string getMyToolTip() const override { return myTip; }
    bool checkPointOnImage(double x, double y) const override { return x >= left && x < left + 10 && y >= 0 && y < 10; }
    void setStateOff() override { ++offs; }
    void removeContextHelp() override { ++helpRemoved; }
    std::string myTip;
    double left = 0;
    int offs = 0, helpRemoved = 0;
};

struct FakeTipWindow : zc::ToolTipWindow {
    void takeTextAttributes() override { ++attributeTakes; }
    void showAtPointer(const std::string& t, double s) override {
        shown.push_back(t);
        seconds = s;
    }
    int attributeTakes = 0;
    std::vector<std::string> shown;
    double seconds = 0;
};

class PresentButtonsTest : public ControllerFixture {
protected:
    zc::ZEVController& build() {
        auto& c = make();
        for (int i = 0; i < zc::kPresentButtonCount; ++i) {
            buttons[i].left = i * 10;  // side by side, 10 wide
            c.presentButtons().registerView(zc::kPresentButtonNames[i], &buttons[i]);
        }
        c.tooltips().setWindowFactory([this] {
            windows.push_back(std::make_shared<FakeTipWindow>());
            return windows.back();
        });
        c.tooltips().setMouseEventPoster([this](zc::MouseEventKind k, double x, double y, int clicks) {
            events.push_back({k, x, y, clicks});
        });
        return c;
    }
    struct Event {
        zc::MouseEventKind kind;
        double x, y;
        int clicks;
    };
    FakeButton buttons[zc::kPresentButtonCount];
    std::vector<std::shared_ptr<FakeTipWindow>> windows;
    std::vector<Event> events;
};

TEST_F(PresentButtonsTest, TooltipsAndImageFollowModeAndPresenting) {
    const struct {
        int mode;
        bool presenting, paused;
        const char* modeButton;
        const char* modeKey;
        const char* image;
        const char* pressed;
    } cases[] = {
            {0, true, false, "presentButton", "PAUSE", "off-1-1", "on-1-1"},
            {0, false, true, "presentButton", "PLAY", "off-1", "on-1"},
            {0, false, false, "presentButton", "STARTTOPRESENT", "off-1", "on-1"},
            {3, true, false, "present_3_button", "PAUSE", "off-1", "on-1"},
            {4, false, true, "present_4_button", "PLAY", "off-1", "on-1"},
            {1, true, true, "present_1_button", "PAUSE", "off-1", "on-1"},
            {2, false, false, "present_2_button", "SPLITSCREEN2", "off-1", "on-1"},
    };
    auto& c = build();
    for (const auto& k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode) + (k.presenting ? " presenting" : "") +
                     (k.paused ? " paused" : ""));
        zc::sessionState().current_mode = k.mode;
        c.setImageAndToolTipForbutton(k.presenting, k.paused);
        EXPECT_EQ(ui.image("presentButton"), k.image);
        EXPECT_EQ(ui.pressedImage("presentButton"), k.pressed);
        for (int i = 0; i < zc::kPresentButtonCount; ++i) {
            const std::string name = zc::kPresentButtonNames[i];
            const std::string key = name == k.modeButton ? k.modeKey : zc::kPresentButtonKeys[i];
            EXPECT_EQ(ui.toolTip(name), "tip:" + key) << name;
            EXPECT_EQ(buttons[i].myTip, "tip:" + key) << name;
        }
        EXPECT_EQ(ui.toolTip("menuButton"), "tip:menu");
        EXPECT_EQ(ui.toolTip("releaseBroadcast"), "tip:Release");
        EXPECT_EQ(ui.toolTip("selected_device"), "tip:SelectedDev");
        EXPECT_EQ(ui.toolTip("closebroadcast"), "tip:close");
    }
    // The third quarter's button says PAUSE, full screen keeps its own look.
    zc::sessionState().current_mode = 3;
    c.setImageAndToolTipForbutton(true, false);
    EXPECT_EQ(ui.toolTip("present_3_button"), "tip:PAUSE");
    EXPECT_EQ(ui.toolTip("present_4_button"), "tip:SPLITSCREEN4");
    EXPECT_EQ(ui.toolTip("presentButton"), "tip:STARTTOPRESENT");
}

TEST_F(PresentButtonsTest, ModeOutsideRangeOnlyRefillsTheIndex) {
    auto& c = build();
    EXPECT_FALSE(c.presentButtons().filled());
    EXPECT_EQ(c.presentButtons().viewAt(3), nullptr);
    zc::sessionState().current_mode = 7;
    c.setImageAndToolTipForbutton(true, false);
    EXPECT_EQ(ui.image("presentButton"), "");
    EXPECT_EQ(ui.toolTip("presentButton"), "");
    ASSERT_TRUE(c.presentButtons().filled());
    EXPECT_EQ(c.presentButtons().nameAt(3), "present_4_button");
    EXPECT_EQ(c.presentButtons().nameAt(4), "present_3_button");
    EXPECT_EQ(c.presentButtons().viewAt(3), &buttons[3]);
    EXPECT_EQ(c.presentButtons().viewAt(10), nullptr);
}

TEST_F(PresentButtonsTest, PointOnNoOpaquePixelPassesOneClickOn) {
    auto& c = build();
    c.setImageAndToolTipForbutton(false, false);
    zc::ZEVController::returnPoint(2, 500, 5);  // right of every button
    EXPECT_EQ(buttons[2].offs, 1);
    for (auto& b : buttons) EXPECT_EQ(b.helpRemoved, 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, zc::MouseEventKind::LeftDown);
    EXPECT_EQ(events[1].kind, zc::MouseEventKind::LeftUp);
    for (const auto& e : events) {
        EXPECT_EQ(e.clicks, 1);
        EXPECT_EQ(e.x, 500);
        EXPECT_EQ(e.y, 5);
    }
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(ui.toolTip("presentButton"), "tip:STARTTOPRESENT");  // standard tooltips stay
}

TEST_F(PresentButtonsTest, PointOnAnotherButtonShowsItsTooltip) {
    auto& c = build();
    c.setImageAndToolTipForbutton(false, false);
    buttons[7].left = 20;  // overlaps button 2: both answer, the later one's text stays
    zc::ZEVController::returnPoint(5, 25, 5);
    EXPECT_EQ(buttons[5].offs, 1);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(windows.size(), 1u);
    const std::vector<std::string> shown = {"tip:SPLITSCREEN2", "tip:Broadcast"};
    EXPECT_EQ(windows[0]->shown, shown);
    EXPECT_EQ(windows[0]->seconds, 2.0);
    for (const char* name : zc::kPresentButtonNames) EXPECT_EQ(ui.toolTip(name), "") << name;
}

TEST_F(PresentButtonsTest, TagOutsideTheButtonsTurnsNoneOff) {
    auto& c = build();
    c.setImageAndToolTipForbutton(false, false);
    zc::ZEVController::returnPoint(12, 500, 5);
    zc::ZEVController::returnPoint(-1, 500, 5);
    for (auto& b : buttons) EXPECT_EQ(b.offs, 0);
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(PresentButtonsTest, ReturnButtonClearsStandardTooltipsAndShowsTheText) {
    auto& c = build();
    c.setImageAndToolTipForbutton(false, false);
    EXPECT_EQ(zc::ZEVController::returnButton(6, "Stop now"), 6);
    for (const char* name : zc::kPresentButtonNames) EXPECT_EQ(ui.toolTip(name), "") << name;
    EXPECT_EQ(ui.toolTip("menuButton"), "tip:menu");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->shown.back(), "Stop now");
}

TEST_F(PresentButtonsTest, ClosedTooltipWindowIsCreatedAnewWithoutRetakingAttributes) {
    auto& c = build();
    c.applicationDidFinishLaunching();  // creates the first window
    ASSERT_EQ(windows.size(), 1u);
    zc::ZEVController::showToolTip("one");
    EXPECT_EQ(windows[0]->attributeTakes, 1);
    EXPECT_TRUE(zc::ZEVController::informTooltipClose(3));
    EXPECT_FALSE(c.tooltips().hasWindow());
    zc::ZEVController::showToolTip("two");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1]->attributeTakes, 0);
    EXPECT_EQ(windows[1]->shown, std::vector<std::string>{"two"});
    EXPECT_TRUE(c.tooltips().textAttributesTaken());
    // An index outside 0-29 still forgets the window.
    EXPECT_TRUE(zc::ZEVController::informTooltipClose(35));
    EXPECT_FALSE(c.tooltips().hasWindow());
}

TEST_F(PresentButtonsTest, FlagGettersReadTheSessionFlags) {
    build();
    auto& s = zc::sessionState();
    s.current_mode = 4;
    s.dopresent_pause_flag = 1;
    s.dopresentbutton_flag = 1;
    s.dopresent_stop_flag = 0;
    EXPECT_EQ(zc::ZEVController::returnPresentMode(), 4);
    EXPECT_EQ(zc::ZEVController::returndopresent_pause_flag(), 1);
    EXPECT_EQ(zc::ZEVController::returndopresentbutton_flag(), 1);
    EXPECT_EQ(zc::ZEVController::returndopresent_stop_flag(), 0);
}

}  // namespace
}  // namespace zev::test
