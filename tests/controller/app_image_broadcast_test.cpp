// End to end on the real windows: the application logged in to a simulated
// gateway opens the broadcast window, selects three gateways on their own
// loopback addresses and sends them a snapshot of its (in-memory) desktop.
// Every selected gateway loses chunks on purpose, asks for them again (123) and confirms (124) an image
// byte for byte the JPEG the client wrote; the release (121/125) is confirmed
// by all but one, which the failure table then lists; a second picture goes
// to the two still selected, and their release is confirmed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTableWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/capture_frames.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "gateway/image_gateway.h"
#include "media/broadcast_image.h"
#include "media/canvas_model.h"
#include "platform/memory/memory_screen_reader.h"
#include "views/canvas_view.h"

namespace fs = std::filesystem;
using zev::test::spinUntil;

namespace {

constexpr uint32_t kTeal = 0x208080, kOrange = 0xF08020, kPurple = 0x602080;

class AppImageBroadcast : public zev::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        logToOwnFile("image-broadcast");
        dir_ = fs::temp_directory_path() / ("zev-app-bc-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        zev::settings().snapshotFile = (dir_ / "Snapshot.tiff").string();
        zev::settings().broadcastJpeg = (dir_ / "jpg.jpg").string();
        // A desktop with three colours side by side.
        screen_ = std::make_shared<zev::platform::MemoryScreenReader>(800, 600);
        screen_->fill({0, 0, 800, 600}, kTeal);
        screen_->fill({300, 0, 200, 600}, kOrange);
        screen_->fill({500, 0, 300, 600}, kPurple);
        // Thin white lines across, so that a picture taken a few rows off shows.
        for (int y = 25; y < 600; y += 50) screen_->fill({0, y, 800, 2}, 0xFFFFFF);
        useCaptureServices({screen_, nullptr, nullptr, nullptr});
        const char* names[] = {"Hall", "Lab", "Quiet"};
        for (int i = 0; i < 3; ++i) {
            const std::string address = "127.0.0." + std::to_string(111 + i);
            sims_.push_back(gateway(address, names[i]));
            zev::gateway::ImageGateway::Config c;
            c.name = names[i];
            c.address = address;
            c.port = zev::settings().discoveryPort;
            c.dropOnce = {2, 5};               // lost on their first arrival: asked for again
            if (i == 2) c.releaseAnswers = 0;  // never confirms a release
            images_.push_back(std::make_unique<zev::gateway::ImageGateway>(c));
        }
    }
    void TearDown() override {
        AppTest::TearDown();
        fs::remove_all(dir_);
    }

    std::string sentJpeg() const {
        std::ifstream in(dir_ / "jpg.jpg", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    zev::controller::BroadcastWindow& window() { return app_->controller().broadcastWindow(); }
    // Waits for the run to end, the UI kept running.
    bool runEnded() {
        return spinUntil([&] { return !window().broadcaster().running(); });
    }
    QTableWidget* failTable() { return control<QTableWidget>("release_fail"); }
    // Starts the client and logs in to the main gateway, "Hall", as Alice.
    void logInToHall() {
        launch();
        ASSERT_TRUE(zev::test::searchDone(3));
        type("userNameField", "Alice");
        auto* list = control<QComboBox>("serverListField");
        int hall = -1;
        for (int i = 0; i < list->count(); ++i)
            if (list->itemData(i).toString().startsWith("Hall\n")) hall = i;
        ASSERT_GE(hall, 0);
        zev::test::pickEntry(hall);
        logIn(*sims_[0].control, "1024x768", "0042");
    }
    void clickGateway(const std::string& address) {
        auto* view = control<zev::views::VXCanvasView>("canvasView");
        ASSERT_NE(view, nullptr);
        for (const auto& item : view->model()->canvasItems()) {
            if (zev::media::labelAddress(item->label()) != address) continue;
            const auto& r = item->rectForLabelDrawing();
            const QPointF at(r.x + 20, r.y + r.height / 2);
            QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(view, &press);
            return;
        }
        ADD_FAILURE() << "no canvas item for " << address;
    }

    fs::path dir_;
    std::shared_ptr<zev::platform::MemoryScreenReader> screen_;
    std::vector<zev::test::SimGateway> sims_;
    std::vector<std::unique_ptr<zev::gateway::ImageGateway>> images_;
};

// The colour of pixel (x, y) of a BGRX picture as 0xRRGGBB.
uint32_t rgbAt(const zev::media::Image32& img, int x, int y) {
    const uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool near(uint32_t a, uint32_t b, int tolerance = 12) {
    for (int s = 0; s <= 16; s += 8) {
        const int d = int((a >> s) & 0xFF) - int((b >> s) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

TEST_F(AppImageBroadcast, SnapshotsReachEverySelectedGatewayAndTheReleaseListsTheSilentOne) {
    ASSERT_NO_FATAL_FAILURE(logInToHall());

    app_->controller().performAction("show_broadcast");
    ASSERT_TRUE(visible("BCDlg"));
    click("select_all");
    EXPECT_EQ(control<QWidget>("sendDesk")->property("zevImage").toString(), "2-on_03");

    // The desktop: the first press shows the area frame around the middle half
    // of the screen, which the user moves and sizes; the second takes exactly
    // the area inside its red line.
    click("sendDesk");
    auto* frame = qobject_cast<zev::app::AreaFrame*>(zev::app::QtUiPort::findWindow("VCDlg"));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(frame->area(), (zev::platform::PixelRect{screen.width() / 4, screen.height() / 4, screen.width() / 2,
                                                       screen.height() / 2}));
    const int band = zev::app::AreaFrame::kBand;
    frame->setGeometry(QRect(200, 100, 400, 300).adjusted(-band, -band, band, band));
    click("sendDesk");
    EXPECT_FALSE(frame->isVisible());
    ASSERT_TRUE(visible("imageCHKDlg"));
    // The snapshot is the screen's pixels inside the area, no more, no less.
    const zev::media::Image32& shot = window().pendingImage();
    ASSERT_EQ(shot.width, 400);
    ASSERT_EQ(shot.height, 300);
    std::vector<uint8_t> screenArea(400 * 300 * 4);
    screen_->read({200, 100, 400, 300}, screenArea.data(), 400 * 4);
    int differing = 0;
    for (std::size_t i = 0; i < screenArea.size(); i += 4)
        differing += std::memcmp(&screenArea[i], &shot.pixels[i], 3) != 0;
    EXPECT_EQ(differing, 0);
    // The preview is that picture fitted into 320 x 240 (here a scale of 0.8), opaque.
    auto* preview = control<QLabel>("checkImage");
    ASSERT_NE(preview, nullptr);
    const QImage previewed = preview->pixmap().toImage();
    ASSERT_EQ(previewed.size(), QSize(320, 240));
    int seeThrough = 0;
    for (int y = 0; y < previewed.height(); ++y)
        for (int x = 0; x < previewed.width(); ++x) seeThrough += qAlpha(previewed.pixel(x, y)) != 255;
    EXPECT_EQ(seeThrough, 0);
    for (const auto& [sx, colour] : {std::pair{240, kTeal}, {400, kOrange}, {560, kPurple}}) {
        const QPoint at(int((sx - 200) * 0.8), int((250 - 100) * 0.8));
        EXPECT_TRUE(near(previewed.pixel(at) & 0xFFFFFF, colour)) << sx << ": " << std::hex << previewed.pixel(at);
    }
    click("doBroadcast");
    EXPECT_FALSE(visible("imageCHKDlg"));
    ASSERT_TRUE(runEnded());
    auto run = window().broadcaster().lastRun();
    EXPECT_TRUE(run.allDone);
    EXPECT_GE(run.chunksResent, 2);
    std::string sent = sentJpeg();
    ASSERT_FALSE(sent.empty());
    std::set<int> asked;
    EXPECT_LE(sent.size(), zev::media::kBroadcastJpegLimit);
    for (const auto& g : images_) {
        ASSERT_TRUE(g->waitForImages(1)) << g->config().name;
        EXPECT_EQ(g->images()[0], sent) << g->config().name;
        EXPECT_EQ(g->badChunks(), 0);
        // (Each lost chunks 2 and 5; the first to ask gets them resent to all.)
        for (int i : g->requested()) asked.insert(i);
    }
    EXPECT_TRUE(asked.count(2) && asked.count(5));
    // What they show: the 400 x 300 area unscaled in the middle of the black frame.
    zev::media::Image32 shown;
    ASSERT_TRUE(zev::media::decompressJpeg(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), shown, false));
    ASSERT_EQ(shown.width, 1024);
    EXPECT_TRUE(near(rgbAt(shown, 100, 100), 0));                    // black around it
    EXPECT_TRUE(near(rgbAt(shown, 312 + 40, 234 + 150), kTeal));     // screen x 240
    EXPECT_TRUE(near(rgbAt(shown, 312 + 200, 234 + 150), kOrange));  // screen x 400
    EXPECT_TRUE(near(rgbAt(shown, 312 + 360, 234 + 150), kPurple));  // screen x 560

    // The release: the window answers while the confirmations are awaited
    // (an event posted now is handled before the release ends) and says so.
    click("releaseBroadcast");
    ASSERT_TRUE(window().releasing());
    EXPECT_EQ(control<QLabel>("bcStatus")->text().toStdString(), "Taking the picture down…");
    bool answered = false, releasingThen = false;
    QMetaObject::invokeMethod(
            qApp,
            [&] {
                answered = true;
                releasingThen = window().releasing();
            },
            Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_TRUE(releasingThen);
    // The quiet gateway is listed, its name and address apart; a retry asks only it again.
    ASSERT_TRUE(spinUntil([&] { return visible("releaseFailDlg"); }));
    ASSERT_NE(failTable(), nullptr);
    ASSERT_EQ(failTable()->rowCount(), 1);
    ASSERT_EQ(failTable()->columnCount(), 2);
    EXPECT_EQ(failTable()->item(0, 0)->text().toStdString(), "Quiet");
    EXPECT_EQ(failTable()->item(0, 1)->text().toStdString(), "127.0.0.113");
    EXPECT_FALSE(images_[0]->showing());
    EXPECT_FALSE(images_[1]->showing());
    click("retryRelease");
    ASSERT_TRUE(spinUntil([&] { return !window().releasing() && visible("releaseFailDlg"); }));
    EXPECT_EQ(failTable()->rowCount(), 1);
    EXPECT_EQ(images_[0]->releases().size(), 1u);
    EXPECT_EQ(images_[2]->releases().size(), 2u);
    click("doCloseFailDlg");
    EXPECT_FALSE(visible("releaseFailDlg"));

    // A second picture, to Hall and Lab only: the quiet gateway is deselected.
    // (The JPEG file's way through the open panel is the broadcast window
    // test's: the panel itself can't be driven reliably here.)
    clickGateway("127.0.0.113");
    click("sendDesk");
    ASSERT_TRUE(frame->isVisible());
    frame->setGeometry(-band, -band, 800 + 2 * band, 600 + 2 * band);  // the whole desktop
    click("sendDesk");
    ASSERT_TRUE(visible("imageCHKDlg"));
    click("doBroadcast");
    ASSERT_TRUE(runEnded());
    run = window().broadcaster().lastRun();
    EXPECT_TRUE(run.allDone);
    EXPECT_EQ(run.done.size(), 2u);
    sent = sentJpeg();
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(images_[i]->waitForImages(2)) << i;
        EXPECT_EQ(images_[i]->images()[1], sent) << i;
    }
    EXPECT_EQ(images_[2]->images().size(), 1u);  // not selected
    ASSERT_TRUE(zev::media::decompressJpeg(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), shown, false));
    EXPECT_TRUE(near(rgbAt(shown, 112 + 100, 84 + 300), kTeal));  // 800 x 600 unscaled at (112, 84)
    EXPECT_TRUE(near(rgbAt(shown, 112 + 650, 84 + 300), kPurple));

    click("releaseBroadcast");
    EXPECT_TRUE(spinUntil([&] { return visible("releaseOKPanel"); }));
    EXPECT_FALSE(visible("releaseFailDlg"));
    click("doCloseReleaseOK");
    click("closebroadcast");
    EXPECT_FALSE(visible("BCDlg"));
}

// A gateway that refuses to join the group is deselected and logged out, and
// the user is told which one, in words of its own (not the main gateway's
// "could not start showing your screen").
TEST_F(AppImageBroadcast, AGatewayRefusingTheGroupLoginIsDeselectedWithItsOwnMessage) {
    ASSERT_NO_FATAL_FAILURE(logInToHall());
    app_->controller().performAction("show_broadcast");
    ASSERT_TRUE(visible("BCDlg"));

    const std::size_t before = alerts.texts.size();
    sims_[1].control->rejectLogin("group full");
    clickGateway("127.0.0.112");
    auto* view = control<zev::views::VXCanvasView>("canvasView");
    auto lab = [&] {
        for (const auto& item : view->model()->canvasItems())
            if (zev::media::labelAddress(item->label()) == "127.0.0.112") return item;
        return std::shared_ptr<zev::media::VXCanvasItem>{};
    };
    ASSERT_TRUE(lab());
    ASSERT_TRUE(spinUntil([&] { return alerts.texts.size() > before; }));
    ASSERT_EQ(alerts.texts.size(), before + 1);
    EXPECT_EQ(alerts.texts.back(),
              "The gateway Lab (127.0.0.112) did not accept this computer's screen along with the others, so it is "
              "no longer selected.");
    EXPECT_FALSE(lab()->isSelected());
    EXPECT_TRUE(window().extraGateways().bc_ip.empty());
    EXPECT_TRUE(window().extraGateways().bcSock.empty());
    EXPECT_EQ(control<QWidget>("sendDesk")->property("zevImage").toString(), "2-off_03");
    EXPECT_TRUE(sims_[1].control->waitFor([&] { return sims_[1].control->clientClosed(); }));
    click("closebroadcast");
}

}  // namespace
