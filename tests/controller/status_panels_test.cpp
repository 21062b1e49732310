// The status and about sheets over the in-memory Wi-Fi facts: the level's
// percent and image, the rate text, the whole-name network check, sheets
// filled without the user interface waiting for the facts, the signal
// buttons' images, the status-image timer and the gateway's web page.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "controller/session_state.h"
#include "controller/status_panels.h"
#include "platform/memory/memory_display_modes.h"
#include "platform/memory/memory_wifi_info.h"
#include "support/fake_ui.h"
#include "support/qt_wait.h"

namespace zev::test {
namespace {

using controller::StatusPanels;
using platform::WifiFacts;
using Sheet = StatusPanels::Sheet;
using On = StatusPanels::On;

struct LevelCase {
    const char* name;
    int dbm;
    int percent;
    const char* image;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class SignalLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SignalLevel, GivesPercentAndImage) {
    const auto& c = GetParam();
    EXPECT_EQ(controller::signalPercent(c.dbm), c.percent);
    EXPECT_EQ(controller::signalImage(controller::signalPercent(c.dbm)), c.image);
}

INSTANTIATE_TEST_SUITE_P(Levels, SignalLevel,
                         ::testing::Values(LevelCase{"minus30", -30, 80, "signal_strength_4"},
                                           LevelCase{"minus55", -55, 63, "signal_strength_3"},
                                           LevelCase{"minus100", -100, 33, "signal_strength_2"},
                                           LevelCase{"minus150", -150, 0, "signal_strength_1"},
                                           LevelCase{"minus160_smallNegativePercent", -160, -6, "signal_strength_1"},
                                           LevelCase{"minus200", -200, -33, "signal_strength_0"},
                                           LevelCase{"zero", 0, 100, "signal_strength_0"},
                                           LevelCase{"minus75_lowerEdgeOfThree", -75, 50, "signal_strength_3"},
                                           LevelCase{"minus38_topOfThree", -38, 74, "signal_strength_3"},
                                           LevelCase{"minus37", -37, 75, "signal_strength_4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignalButtons, ImagesFollowTheBarsAndNotConnectedTakesTheLastRow) {
    const auto four = controller::signalButtonImages(80);
    EXPECT_EQ(four.present, "Presentation--off_12");
    EXPECT_EQ(four.presentPressed, "Presentation--on_12");
    EXPECT_EQ(four.video, "Video-off_12");
    EXPECT_EQ(four.videoPressed, "Video-on_12");
    EXPECT_EQ(controller::signalButtonImages(63).present, "Presentation--off_12_1");
    EXPECT_EQ(controller::signalButtonImages(33).video, "Video-off_12_2");
    EXPECT_EQ(controller::signalButtonImages(0).videoPressed, "Video-on_12_3");
    for (std::optional<int> other : {std::optional<int>(100), std::optional<int>(-33), std::optional<int>()}) {
        const auto none = controller::signalButtonImages(other);
        EXPECT_EQ(none.present, "Presentation--off_12_4");
        EXPECT_EQ(none.presentPressed, "Presentation--on_12_4");
        EXPECT_EQ(none.video, "Video-off_12_4");
        EXPECT_EQ(none.videoPressed, "Video-on_12_4");
    }
}

TEST(WifiQuery, ComparesTheWholeNetworkNameAndNeedsEveryFact) {
    WifiFacts f;
    f.radio = WifiFacts::Radio::On;
    f.ssid = "Room:2:East";
    f.levelDbm = -55;
    f.rateMbps = 54;
    // A name holding colons is still the gateway's name.
    auto r = controller::interpretWifi(f, "Room:2:East");
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.levelDbm, -55);
    EXPECT_EQ(r.network, "Room:2:East");
    EXPECT_EQ(r.speed, "54 MB");
    // Only the whole name counts: a prefix up to a colon is another network.
    for (const char* other : {"Room", "Room:2", "Room:2:East ", ""}) {
        r = controller::interpretWifi(f, other);
        EXPECT_FALSE(r.connected) << other;
        EXPECT_EQ(r.network, "--");
        EXPECT_EQ(r.speed, "--");
    }
    WifiFacts off = f;
    off.radio = WifiFacts::Radio::Off;
    EXPECT_FALSE(controller::interpretWifi(off, "Room:2:East").connected);
    WifiFacts unknown;  // the service did not answer
    EXPECT_FALSE(controller::interpretWifi(unknown, "").connected);
    WifiFacts noLevel = f;
    noLevel.levelDbm.reset();
    EXPECT_FALSE(controller::interpretWifi(noLevel, "Room:2:East").connected);
    WifiFacts noRate = f;
    noRate.rateMbps.reset();
    r = controller::interpretWifi(noRate, "Room:2:East");
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.speed, "--");
    EXPECT_EQ(controller::rateText(866.7), "866.7 MB");
}

class StatusPanelsTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }
    void TearDown() override {
        wifi->release();
        panels.reset();
    }

    void make() {
        StatusPanels::Sources src;
        src.myIP = [] { return std::string("127.0.0.1"); };
        src.gatewayName = [this] { return gatewayName; };
        src.gatewayAddress = [this] { return gatewayAddress; };
        src.osName = [] { return std::string("Debian GNU/Linux"); };
        src.osVersion = [] { return std::string("12"); };
        src.tooltipText = [](const std::string& key) { return "tip:" + key; };
        src.messageAlert = [this](const std::string& key) { alerts.push_back(key); };
        StatusPanels::Services s;
        s.wifi = wifi;
        s.displayModes = display;
        s.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return browserAnswers;
        };
        s.version = "1.0.0";
        s.protocolVersion = "1.0";
        panels = std::make_unique<StatusPanels>(ui, state, std::move(src), std::move(s));
    }

    bool idle() {
        return spinUntil([&] { return panels->idle(); }, 30000);
    }

    FakeUi ui;
    controller::SessionState state;
    std::shared_ptr<platform::MemoryWifiInfo> wifi = std::make_shared<platform::MemoryWifiInfo>();
    std::shared_ptr<platform::MemoryDisplayModes> display = std::make_shared<platform::MemoryDisplayModes>(
            std::vector<platform::DisplayMode>{{1280, 800, 60.0, 32}, {1024, 768, 60.0, 32}}, 0);
    std::string gatewayName = "Room:2:East";
    std::string gatewayAddress = "127.0.0.5";
    bool browserAnswers = true;
    std::vector<std::string> alerts, opened;
    std::unique_ptr<StatusPanels> panels;
};

TEST_F(StatusPanelsTest, SignalStatusShowsTheComputerTheGatewayAndTheWifi) {
    wifi->setConnected("Room:2:East", -55, 54);
    panels->open(Sheet::SignalStatus, On::PresentWindow);
    EXPECT_TRUE(ui.isWindowVisible("signalstatusPanel"));
    EXPECT_TRUE(state.statusChangeImage_flag);
    EXPECT_EQ(ui.text("signalstatus_IP"), "127.0.0.1");
    EXPECT_EQ(ui.text("signalstatus_OS"), "Debian GNU/Linux 12");
    EXPECT_EQ(ui.text("signalstatus_IDSS"), "Room:2:East");
    EXPECT_EQ(ui.text("signalstatus_Resolution"), "1280 X 800");
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.text("airportconnectState"), "tip:CONNECT");
    EXPECT_EQ(ui.text("airportconnectNetwork"), "Room:2:East");
    EXPECT_EQ(ui.text("airportconnectSpeed"), "54 MB");
    EXPECT_EQ(ui.image("statusPanelimage2"), "signal_strength_3");

    panels->close(Sheet::SignalStatus);
    EXPECT_FALSE(ui.isWindowVisible("signalstatusPanel"));
    EXPECT_FALSE(state.statusChangeImage_flag);
}

TEST_F(StatusPanelsTest, AnotherNetworkShowsNotConnected) {
    wifi->setConnected("Lobby", -30, 130);
    panels->open(Sheet::SignalStatus, On::VideoWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.text("airportconnectState"), "tip:DISCONNECT");
    EXPECT_EQ(ui.text("airportconnectNetwork"), "--");
    EXPECT_EQ(ui.text("airportconnectSpeed"), "--");
    EXPECT_EQ(ui.image("statusPanelimage2"), "signal_strength_0");

    // Short facts (radio on, no level) read as not connected too, on the Wi-Fi sheet.
    WifiFacts partial;
    partial.radio = WifiFacts::Radio::On;
    partial.ssid = "Room:2:East";
    wifi->setFacts(partial);
    panels->open(Sheet::WifiStatus, On::PresentWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.text("airportconnectState1"), "tip:DISCONNECT");
    EXPECT_EQ(ui.text("airportconnectNetwork1"), "--");
    EXPECT_EQ(ui.text("airportconnectSpeed1"), "--");
}

TEST_F(StatusPanelsTest, OtherSheetsShowTheirFields) {
    panels->open(Sheet::About, On::PresentWindow);
    EXPECT_EQ(ui.text("APPVersion"), "1.0.0");
    EXPECT_EQ(ui.text("APPProtocolVersion"), "1.0");
    panels->close(Sheet::About);

    panels->open(Sheet::SystemStatus, On::VideoWindow);
    EXPECT_EQ(ui.text("Menusignalstatus_IP"), "127.0.0.1");
    EXPECT_EQ(ui.text("Menusignalstatus_OS"), "Debian GNU/Linux 12");
    EXPECT_EQ(ui.text("Menusignalstatus_Resolution"), "1280 X 800");
    panels->close(Sheet::SystemStatus);

    panels->open(Sheet::DisplayDeviceName, On::PresentWindow);
    EXPECT_EQ(ui.text("Menudisplaydevicename_IDSS"), "Room:2:East");
    panels->close(Sheet::DisplayDeviceName);
    EXPECT_EQ(wifi->reads(), 0);  // none of these asked for the Wi-Fi
}

TEST_F(StatusPanelsTest, SlowWifiNeverHoldsTheUserInterface) {
    wifi->setConnected("Room:2:East", -30, 300);
    wifi->hold();
    panels->open(Sheet::WifiStatus, On::PresentWindow);  // returns while the read waits
    ASSERT_TRUE(wifi->waitUntilHeld(30000));
    EXPECT_TRUE(ui.isWindowVisible("menusignalstatus_Panel"));
    EXPECT_EQ(ui.text("airportconnectState1"), "");
    wifi->release();
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.text("airportconnectState1"), "tip:CONNECT");
    EXPECT_EQ(ui.text("airportconnectSpeed1"), "300 MB");

    // An answer that comes after its sheet was closed fills nothing.
    panels->close(Sheet::WifiStatus);
    ui.setText("airportconnectState1", "");
    wifi->hold();
    panels->open(Sheet::WifiStatus, On::PresentWindow);
    ASSERT_TRUE(wifi->waitUntilHeld(30000));
    panels->close(Sheet::WifiStatus);
    wifi->release();
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.text("airportconnectState1"), "");
}

TEST_F(StatusPanelsTest, SignalButtonsFollowTheWifiExceptWhileASheetIsOpen) {
    wifi->setConnected("Room:2:East", -55, 54);
    panels->statuschangeImage();
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.image("signal_present"), "Presentation--off_12_1");
    EXPECT_EQ(ui.pressedImage("signal_present"), "Presentation--on_12_1");
    EXPECT_EQ(ui.image("signal_video"), "Video-off_12_1");
    EXPECT_EQ(ui.pressedImage("signal_video"), "Video-on_12_1");

    // While a sheet is open nothing changes, and the Wi-Fi is not even read.
    panels->open(Sheet::About, On::PresentWindow);
    wifi->setConnected("Lobby", -30, 54);
    const int reads = wifi->reads();
    panels->statuschangeImage();
    ASSERT_TRUE(idle());
    EXPECT_EQ(wifi->reads(), reads);
    EXPECT_EQ(ui.image("signal_present"), "Presentation--off_12_1");

    panels->close(Sheet::About);
    panels->statuschangeImage();
    ASSERT_TRUE(idle());
    EXPECT_EQ(ui.image("signal_present"), "Presentation--off_12_4");
    EXPECT_EQ(ui.image("signal_video"), "Video-off_12_4");
}

TEST_F(StatusPanelsTest, TimerRefreshesTheButtonsUntilStopped) {
    wifi->setConnected("Room:2:East", -30, 54);
    EXPECT_FALSE(panels->stateImageTimerRunning());
    panels->startStateImageTimer();
    ASSERT_TRUE(spinUntil([&] { return ui.image("signal_present") == "Presentation--off_12"; }, 30000));
    EXPECT_TRUE(panels->stateImageTimerRunning());
    // Stopped from another thread, as the session's reader does.
    std::thread([&] { panels->stopStateImageTimer(); }).join();
    ASSERT_TRUE(spinUntil([&] { return !panels->stateImageTimerRunning(); }, 30000));
    ASSERT_TRUE(idle());
}

TEST_F(StatusPanelsTest, WebPageAddressIsBuiltFromTheGatewayAddress) {
    panels->doopenURL();
    ASSERT_EQ(opened, (std::vector<std::string>{"http://127.0.0.5/aaa.asp"}));
    EXPECT_TRUE(alerts.empty());

    browserAnswers = false;  // the desktop cannot be asked
    panels->doopenURL();
    EXPECT_EQ(alerts, (std::vector<std::string>{"error_s3"}));

    // An address from the network that is not a plain IPv4 address never reaches the browser.
    browserAnswers = true;
    for (const char* bad : {"", "127.0.0.5/x?", "evil.example", "127.0.0.5:8080", "1.2.3.4 --new-window"}) {
        gatewayAddress = bad;
        opened.clear();
        alerts.clear();
        panels->doopenURL();
        EXPECT_TRUE(opened.empty()) << bad;
        EXPECT_EQ(alerts, (std::vector<std::string>{"error_s3"})) << bad;
    }
}

}  // namespace
}  // namespace zev::test
