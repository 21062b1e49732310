// End to end: the real application presents an in-memory screen to a
// simulated gateway while the user and the gateway change the projector's
// output size (801 from the user, 290 from the gateway), the display's RandR
// mode on an Xorg with the dummy driver follows (unless follow-desktop is
// ticked), and the quality presets reach the JPEGs the gateway decodes (read
// from their quantisation tables).
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Server/capture_state.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "controller/session_state.h"
#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"
#include "platform/capture_services.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/main_thread.h"
#include "platform/memory/memory_screen_reader.h"
#include "platform/settings.h"
#include "support/qt_wait.h"
#include "support/xserver.h"

namespace zc = zev::controller;
using zev::gateway::RfbFramebuffer;
using zev::gateway::RfbViewer;
using zev::test::ControlGateway;
using zev::test::spinUntil;

namespace {

using Quant = std::array<uint16_t, 64>;

// The luminance table libjpeg writes for `quality` (baseline values, natural order).
Quant quantFor(int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    Quant q{};
    for (int i = 0; i < 64; ++i) q[i] = c.quant_tbl_ptrs[0]->quantval[i];
    jpeg_destroy_compress(&c);
    return q;
}

class AppResolution : public zev::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        useTimeBudgets(30, 30000);  // no case lets a keep-alive or a connect run out
        zev::settings().modeAnnounceDelayMs = 100;
        usePresentSettings(30000);  // no case lets a viewer write give up
        logToOwnFile("resolution");
        screen_ = std::make_shared<zev::platform::MemoryScreenReader>(640, 480);
        // Fine detail, so every frame goes as JPEG whatever its quality.
        for (int y = 0; y < 480; y += 8)
            for (int x = 0; x < 640; x += 8)
                screen_->fill({x, y, 8, 8}, uint32_t((x * 37 + y * 91) * 2654435761u) & 0xFFFFFF);
        useCaptureServices({screen_, nullptr, nullptr, nullptr});
    }
    // Starts the application on `display`'s modes and logs in to a 1024x768 gateway.
    void startAndLogin(const std::string& address, std::shared_ptr<zev::platform::DisplayModes> display) {
        gateway_ = gateway(address, "Room R", "1024x768");

        zev::app::Application::Options o;
        o.displayModes = std::move(display);
        launch(o);
        ASSERT_TRUE(zev::test::searchDone(1));
        type("userNameField", "Alice");
        zev::test::pickEntry(0);
        logIn(*control_, "1024x768", "0042");
    }

    // Presents full screen and connects the gateway's viewer.
    void present(RfbViewer& viewer) {
        control_->replyTo(100, zev::test::okWithPort(viewer));
        click("presentButton");
        ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateVNCPlay); }));
        // Read at the pace the test decodes: a few (large, detailed) frames behind at most.
        zev::test::connectViewer(viewer, 8 << 20, fb_);
    }

    // Reads whole frames (the UI kept running) until `pred` holds for one.
    bool frameWhere(RfbViewer& v, const std::function<bool()>& pred) { return zev::test::frameWhere(*fb_, v, pred); }
    bool frameOfSize(RfbViewer& v, int w, int h) {
        return frameWhere(v, [&] { return fb_->width() == w && fb_->height() == h; });
    }
    bool frameOfQuality(RfbViewer& v, int quality) {
        const Quant want = quantFor(quality);
        return frameWhere(v, [&] { return fb_->jpegRects() > 0 && fb_->lastJpegQuant() == want; });
    }
    size_t sent801() const { return control_->messagesWithCode(801).size(); }

    zev::test::SimGateway gateway_;
    std::unique_ptr<ControlGateway>& control_ = gateway_.control;
    std::unique_ptr<RfbFramebuffer> fb_;
    std::shared_ptr<zev::platform::MemoryScreenReader> screen_;
};

TEST_F(AppResolution, UserAndGatewaySizesReachTheViewerAndTheDisplayMode) {
    auto x = zev::test::XServer::dummyXorg({"1280x1024", "1024x768", "800x600", "1280x800", "1400x1050"});
    if (!x.ok()) GTEST_SKIP() << "Xorg with the dummy driver is not available here: " << x.error();
    auto display = std::make_shared<zev::platform::X11DisplayModes>(x.display());
    ASSERT_TRUE(display->ok());
    zev::platform::X11DisplayModes watch(x.display());  // the test's own connection
    auto modeIs = [&](int w, int h) {
        auto m = watch.currentMode();
        return m && m->width == w && m->height == h;
    };

    RfbViewer viewer("127.0.0.51");
    ASSERT_TRUE(viewer.ok());
    startAndLogin("127.0.0.51", display);
    ASSERT_TRUE(modeIs(1024, 768));
    EXPECT_TRUE(checked("present_display_changeresolution_1024x768"));
    present(viewer);
    ASSERT_TRUE(frameOfSize(viewer, 1024, 768));

    // The size in force: nothing is sent, the tick stays.
    click("present_display_changeresolution_1024x768");
    EXPECT_TRUE(checked("present_display_changeresolution_1024x768"));

    // 800x600: exactly one 801 with index 0, the frame and the display follow.
    click("present_display_changeresolution_800x600");
    ASSERT_TRUE(control_->waitForCode(801));
    const auto m = control_->messagesWithCode(801).at(0);
    ASSERT_EQ(m.fields.size(), 4u);
    EXPECT_EQ(m.fields.at(1), "Alice");
    EXPECT_EQ(m.fields.at(2), "127.0.0.1");
    EXPECT_EQ(m.fields.at(3), "0");
    const int sizes = fb_->sizeChanges();
    ASSERT_TRUE(frameOfSize(viewer, 800, 600));
    EXPECT_GT(fb_->sizeChanges(), sizes);
    EXPECT_TRUE(modeIs(800, 600));
    EXPECT_TRUE(checked("present_display_changeresolution_800x600"));
    EXPECT_FALSE(checked("present_display_changeresolution_1024x768"));
    EXPECT_FALSE(server().blanked());

    // The gateway's 290 "1280": the frame and the display follow, no 801.
    control_->sendMessage({"290", "1280"});
    ASSERT_TRUE(frameOfSize(viewer, 1280, 800));
    EXPECT_TRUE(spinUntil([&] { return modeIs(1280, 800); }));
    EXPECT_TRUE(checked("present_display_changeresolution_1280x800"));
    EXPECT_FALSE(checked("present_display_changeresolution_800x600"));

    // With follow desktop ticked the display keeps its mode (its own, given back by the tick).
    click("Present_FallowDeskTop");
    ASSERT_TRUE(spinUntil([&] { return modeIs(1280, 1024); }));
    control_->sendMessage({"290", "1400"});
    ASSERT_TRUE(frameOfSize(viewer, 1400, 1050));
    EXPECT_TRUE(modeIs(1280, 1024));
    click("present_display_changeresolution_1024x768");
    ASSERT_TRUE(frameOfSize(viewer, 1024, 768));
    EXPECT_TRUE(modeIs(1280, 1024));
    EXPECT_EQ(sent801(), 2u);
    EXPECT_EQ(control_->messagesWithCode(801).at(1).fields.at(3), "1");

    // In a quarter the gateway's size gives half of it.
    click("present_1_button");
    ASSERT_TRUE(control_->waitForCode(270));
    control_->sendMessage({"280", "P1"});
    ASSERT_TRUE(frameOfSize(viewer, 512, 384));
    control_->sendMessage({"290", "800"});
    ASSERT_TRUE(frameOfSize(viewer, 400, 300));
    EXPECT_EQ(sent801(), 2u);
    // An unknown size is ignored.
    control_->sendMessage({"290", "1920"});
    EXPECT_EQ(zc::sessionState().projector_width, 800);
}

TEST_F(AppResolution, QualityPresetsAndTheCustomSheetReachTheJpegs) {
    RfbViewer viewer("127.0.0.52");
    ASSERT_TRUE(viewer.ok());
    startAndLogin("127.0.0.52", nullptr);
    // The indicator beside Menu shows the preset in force from the start.
    auto indicator = [] {
        return zev::app::QtUiPort::findControl("presentQualityLimage")->property("zevImage").toString().toStdString();
    };
    EXPECT_EQ(indicator(), "1-2");
    present(viewer);
    ASSERT_TRUE(frameOfQuality(viewer, 100));
    EXPECT_TRUE(checked("Presentation_quality"));

    click("Video_quality");
    ASSERT_TRUE(frameOfQuality(viewer, 55));
    EXPECT_TRUE(checked("Video_quality"));
    EXPECT_EQ(indicator(), "1-1");
    EXPECT_FALSE(checked("Presentation_quality"));
    // Again: nothing changes, the tick stays.
    click("Video_quality");
    EXPECT_TRUE(checked("Video_quality"));

    // The sheet opens on the present window with the slider at the video preset's place.
    click("Custom_quality");
    ASSERT_TRUE(spinUntil([&] { return visible("qualityBar_Panel"); }));
    auto* slider = control<QSlider>("qualitySlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 11);
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 20);
    EXPECT_FALSE(checked("Custom_quality"));  // not before it is confirmed
    QWidget* sheet = zev::app::QtUiPort::findWindow("qualityBar_Panel");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);  // blocks the present window only
    EXPECT_EQ(sheet->parentWidget(), zev::app::QtUiPort::findWindow("presentWindow"));
    slider->setValue(7);
    click("doChagneQuality_custom");
    EXPECT_FALSE(visible("qualityBar_Panel"));
    ASSERT_TRUE(frameOfQuality(viewer, 35));
    EXPECT_TRUE(checked("Custom_quality"));
    EXPECT_FALSE(checked("Video_quality"));

    // Reopened under the custom quality, the slider keeps its value.
    click("Custom_quality");
    ASSERT_TRUE(spinUntil([&] { return visible("qualityBar_Panel"); }));
    EXPECT_EQ(slider->value(), 7);
    slider->setValue(20);
    click("doChagneQuality_custom");
    ASSERT_TRUE(frameOfQuality(viewer, 100));

    // The present window's buttons select the presets.
    click("video_qlt");
    ASSERT_TRUE(frameOfQuality(viewer, 55));
    click("present_qlt");
    ASSERT_TRUE(frameOfQuality(viewer, 100));
    EXPECT_TRUE(checked("Presentation_quality"));
    EXPECT_FALSE(checked("Custom_quality"));

    // Under the presentation preset the sheet starts at the top.
    click("Custom_quality");
    ASSERT_TRUE(spinUntil([&] { return visible("qualityBar_Panel"); }));
    EXPECT_EQ(slider->value(), 20);
}

TEST_F(AppResolution, ProjectorInputItemsTickWhatTheGatewayReports) {
    startAndLogin("127.0.0.53", nullptr);
    // Neither ticked yet: the VGA item asks for the network picture (17); the
    // click itself does not move the ticks, the request does.
    click("present_control_VGA2");
    ASSERT_TRUE(control_->waitForCode(111));
    EXPECT_EQ(control_->messagesWithCode(111).at(0).fields.at(1), "1");
    control_->sendMessage({"112", "1"});
    ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateLogin); }));
    EXPECT_TRUE(checked("present_control_VGA1"));
    EXPECT_TRUE(checked("video_control_VGA1"));
    EXPECT_FALSE(checked("present_control_VGA2"));
    // The network item again: nothing is sent and its tick stays.
    click("present_control_VGA1");
    EXPECT_TRUE(checked("present_control_VGA1"));
    click("video_control_VGA2");
    ASSERT_TRUE(control_->waitForCode(111, 2));
    EXPECT_EQ(control_->messagesWithCode(111).at(1).fields.at(1), "2");
    control_->sendMessage({"112", "2"});
    ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateLogin); }));
    EXPECT_TRUE(checked("present_control_VGA2"));
    EXPECT_TRUE(checked("video_control_VGA2"));
    EXPECT_FALSE(checked("video_control_VGA1"));
    // The menu button queries and opens the menu.
    click("menuButton");
    ASSERT_TRUE(control_->waitForCode(111, 3));
    EXPECT_EQ(control_->messagesWithCode(111).at(2).fields.at(1), "0");
    control_->sendMessage({"112", "1"});
    ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateLogin) && checked("present_control_VGA1"); }));
    EXPECT_EQ(control_->messagesWithCode(111).size(), 3u);
    // The menu's toggle asks for the other input; the answer ticks it in both windows.
    click("doVGA_VNCChange");
    ASSERT_TRUE(control_->waitForCode(111, 4));
    EXPECT_EQ(control_->messagesWithCode(111).at(3).fields.at(1), "3");
    control_->sendMessage({"112", "2"});
    ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateLogin) && checked("video_control_VGA2"); }));
    EXPECT_TRUE(checked("present_control_VGA2"));
    EXPECT_FALSE(checked("present_control_VGA1"));

    click("dopresentminimize");
    EXPECT_TRUE(spinUntil([] { return zev::app::QtUiPort::findWindow("presentWindow")->isMinimized(); }));
}

}  // namespace
