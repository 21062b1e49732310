// End to end on Xvfb: the application presents the Xvfb screen to a
// simulated gateway while the user picks a window (clicked through XTest, seen
// by the XInput2 click monitor, found in the EWMH list the test publishes) or
// frames an area. The gateway's picture shows only that window, following it
// as it moves, or only the framed area; the frame stops at the screen's edges
// and at its smallest size; presses on our own windows and other buttons pick
// nothing, also where one of ours covers another program's window. The Qt
// windows themselves run offscreen.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Server/capture_state.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "app/application.h"
#include "app/capture_frames.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "controller/session_state.h"
#include "gateway/control_gateway.h"
#include "gateway/discovery_gateway.h"
#include "gateway/rfb_framebuffer.h"
#include "gateway/rfb_viewer.h"
#include "platform/capture_services.h"
#include "platform/linux/x11_click_monitor.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/linux/x11_screen_reader.h"
#include "platform/linux/x11_window_list.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "support/event_wait.h"
#include "support/qt_wait.h"
#include "support/x_test_client.h"
#include "support/xserver.h"

namespace zc = zev::controller;
using zev::app::QtUiPort;
using zev::gateway::DiscoveryGateway;
using zev::gateway::RfbFramebuffer;
using zev::gateway::RfbViewer;
using zev::test::ControlGateway;
using zev::test::spinUntil;

namespace {

constexpr uint32_t kGreen = 0x00C000, kRed = 0xE00000, kBlue = 0x0000E0, kYellow = 0xE0E000, kGrey = 0x808080;

// Xvfb's colours through the JPEG: a wider margin than flat in-memory colours.
bool near(uint32_t a, uint32_t b) { return zev::test::near(a, b, 40); }

// The applications on the test's Xvfb and their window manager's EWMH list,
// and a hand that moves the pointer and presses buttons through XTest.
class Desktop : public zev::test::EwmhClient {
public:
    using EwmhClient::EwmhClient;
    // A mapped window filled with `colour`, titled, owned by `pid`, of `type`.
    xcb_window_t window(int x, int y, int w, int h, uint32_t colour, const std::string& title, uint32_t pid,
                        xcb_atom_t type) {
        const xcb_window_t win = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                          &colour);
        xcb_ewmh_set_wm_name(&ewmh_, win, uint32_t(title.size()), title.data());
        xcb_ewmh_set_wm_pid(&ewmh_, win, pid);
        xcb_ewmh_set_wm_window_type(&ewmh_, win, 1, &type);
        xcb_map_window(conn_, win);
        sync();
        return win;
    }
    void unmap(xcb_window_t w) {
        xcb_unmap_window(conn_, w);
        sync();
    }
    void move(xcb_window_t w, int x, int y) {
        const uint32_t v[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
        sync();
    }
    // Moves the pointer to (x, y) and presses `button` there.
    void click(int x, int y, int button) {
        moveTo(x, y);
        XTestClient::click(button);
    }
};

// The X11 click monitor, counting the presses the application has handled.
class CountingClickMonitor : public zev::platform::ClickMonitor {
public:
    explicit CountingClickMonitor(const std::string& display) : inner_(display, 400) {}
    bool start(Handler handler) override {
        return inner_.start([this, handler](const zev::platform::Click& c) {
            handler(c);
            ++handled_;
        });
    }
    void stop() override { inner_.stop(); }
    int handled() const { return handled_; }

private:
    zev::platform::X11ClickMonitor inner_;
    std::atomic<int> handled_{0};
};

class AppCapture : public zev::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        useTimeBudgets(30, 30000);  // no case lets a keep-alive or a connect run out
        usePresentSettings(30000);  // no case lets a viewer write give up
        logToOwnFile("capture");
    }
    void TearDown() override {
        server().setAreaCapture(false);
        server().setWindowCapture(false);
        AppTest::TearDown();
    }

    // Capture services and the click monitor on `display`; login to a 640x480 gateway.
    void startAndLogin(const std::string& display, const std::string& address) {
        zev::platform::CaptureServices cs;
        cs.screen = std::make_shared<zev::platform::X11ScreenReader>(display);
        cs.windows = std::make_shared<zev::platform::X11WindowList>(display);
        cs.display = std::make_shared<zev::platform::X11DisplayModes>(display);
        useCaptureServices(cs);

        auto g = gateway(address, "Room C", "640x480");
        control_ = std::move(g.control);
        discovery_ = std::move(g.discovery);

        zev::app::Application::Options o;
        clicks_ = std::make_shared<CountingClickMonitor>(display);
        o.clickMonitor = clicks_;
        launch(o);
        ASSERT_TRUE(zev::test::searchDone(1));
        zev::test::pickEntry(0);
        logIn(*control_, "640x480", "0042");
    }
    void present(RfbViewer& viewer) {
        control_->replyTo(100, zev::test::okWithPort(viewer));
        click("presentButton");
        ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateVNCPlay); }));
        // Read at the pace the test decodes: a few (small, flat-coloured) frames behind at most.
        zev::test::connectViewer(viewer, 256 << 10, fb_);
    }

    QWidget* window(const char* name) { return QtUiPort::findWindow(name); }

    // Reads frames (the UI kept running) until one is wholly `colour` at
    // sample points away from the edges (and from black bars `margin` high).
    bool frameAll(RfbViewer& v, uint32_t colour, int margin = 20) {
        return frameWhere(v, [&] {
            for (int y = margin; y < fb_->height() - margin; y += 40)
                for (int x = 20; x < fb_->width() - 20; x += 40)
                    if (!near(fb_->at(x, y), colour)) return false;
            return true;
        });
    }
    // The last frame's size and its sample points that are not `colour`.
    std::string offColour(uint32_t colour, int margin = 20) const {
        std::string t = std::to_string(fb_->width()) + "x" + std::to_string(fb_->height()) + ": ";
        char b[64];
        for (int y = margin; y < fb_->height() - margin; y += 40)
            for (int x = 20; x < fb_->width() - 20; x += 40)
                if (!near(fb_->at(x, y), colour)) {
                    std::snprintf(b, sizeof b, "(%d,%d)=%06X ", x, y, fb_->at(x, y));
                    t += b;
                }
        return t;
    }
    bool frameWhere(RfbViewer& v, const std::function<bool()>& pred) { return zev::test::frameWhere(*fb_, v, pred); }
    uint32_t pixel(int x, int y) const { return fb_->at(x, y); }

    // Drags the area frame by its point `from` (frame coordinates) through `steps`.
    void drag(QWidget* frame, QPoint from, const std::vector<QPoint>& steps) {
        const QPoint start = frame->pos() + from;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(start), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(frame, &press);
        for (const QPoint& d : steps) {
            QMouseEvent move(QEvent::MouseMove, QPointF(from), QPointF(start + d), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(frame, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from), QPointF(start), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(frame, &release);
    }

    std::shared_ptr<CountingClickMonitor> clicks_;
    std::unique_ptr<ControlGateway> control_;
    std::unique_ptr<DiscoveryGateway> discovery_;
    std::unique_ptr<RfbFramebuffer> fb_;
};

TEST_F(AppCapture, PickedWindowIsFollowedAndAreaShowsOnlyTheFrame) {
    auto x = zev::test::XServer::xvfb(640, 480, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    Desktop desk(x.display());
    auto& atoms = desk.ewmh();
    const auto background = desk.window(0, 0, 640, 480, kGreen, "Desktop", 1, atoms._NET_WM_WINDOW_TYPE_DESKTOP);
    const auto area = desk.window(176, 136, 288, 208, kYellow, "Picture", 4000, atoms._NET_WM_WINDOW_TYPE_NORMAL);
    const auto slides = desk.window(20, 20, 200, 150, kRed, "Slides", 4321, atoms._NET_WM_WINDOW_TYPE_NORMAL);
    // A window of this process (as the client's own windows are): never picked.
    const auto own =
            desk.window(420, 20, 200, 100, kBlue, "KTR-810", uint32_t(::getpid()), atoms._NET_WM_WINDOW_TYPE_NORMAL);
    const auto menu = desk.window(480, 360, 150, 100, kGrey, "Menu", 4321, atoms._NET_WM_WINDOW_TYPE_POPUP_MENU);
    // One of ours over the red window that the window manager does not list (as a menu).
    const auto ownMenu =
            desk.window(150, 100, 60, 40, kBlue, "", uint32_t(::getpid()), atoms._NET_WM_WINDOW_TYPE_POPUP_MENU);
    desk.stacking({background, area, slides, own, menu});

    RfbViewer viewer("127.0.0.61");
    ASSERT_TRUE(viewer.ok());
    startAndLogin(x.display(), "127.0.0.61");
    present(viewer);
    ASSERT_TRUE(frameWhere(viewer, [&] { return near(pixel(100, 80), kRed) && near(pixel(636, 472), kGreen); }));

    // Picking: a right click, a click on our own windows (listed or not) and one on a
    // menu outline nothing.
    click("doGetWindowRange_WC");
    ASSERT_TRUE(app_->controller().captureSelection().isGetWindow());
    QWidget* outline = window("WCDlg");
    ASSERT_NE(outline, nullptr);
    desk.click(100, 80, 3);
    desk.click(500, 60, 1);
    desk.click(500, 400, 1);
    desk.click(600, 450, 2);
    desk.click(180, 120, 1);
    ASSERT_TRUE(spinUntil([&] { return clicks_->handled() == 5; }));
    EXPECT_FALSE(app_->controller().captureSelection().picked().has_value());
    EXPECT_FALSE(outline->isVisible());
    desk.unmap(ownMenu);
    desk.click(300, 200, 1);
    ASSERT_TRUE(spinUntil([&] { return app_->controller().captureSelection().picked().has_value(); }));
    EXPECT_EQ(app_->controller().captureSelection().picked()->title, "Picture");
    // The window under the pointer now.
    desk.click(100, 80, 1);
    ASSERT_TRUE(spinUntil([&] { return outline->isVisible() && outline->geometry() == QRect(18, 18, 204, 154); }))
            << outline->geometry().x() << "," << outline->geometry().y();
    EXPECT_TRUE(outline->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(outline->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(outline->mask().contains(QPoint(100, 75)));  // the inside lets the window show

    // Confirmed: the picture shows the window alone (scaled to the frame).
    click("doChooseWindow_WC");
    ASSERT_TRUE(spinUntil([&] { return app_->controller().captureSelection().isSetWindow(); }));
    ASSERT_TRUE(frameAll(viewer, kRed)) << offColour(kRed);

    // The window moves (clear of the menu, which is stacked above it): the
    // outline and the picture follow it.
    desk.move(slides, 250, 250);
    ASSERT_TRUE(spinUntil([&] { return outline->geometry() == QRect(248, 248, 204, 154); }));
    ASSERT_TRUE(frameAll(viewer, kRed)) << offColour(kRed);

    // The whole screen again.
    click("presentWholeScreen");
    EXPECT_FALSE(outline->isVisible());
    ASSERT_TRUE(frameWhere(viewer, [&] { return near(pixel(40, 40), kGreen) && near(pixel(400, 330), kRed); }));

    // Area capture: the frame sits a quarter in from every side; its area
    // (inside the red line) is exactly the yellow window.
    click("capturedisp");
    auto* frame = qobject_cast<zev::app::AreaFrame*>(window("VCDlg"));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(), QRect(160, 120, 320, 240));
    EXPECT_TRUE(frame->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(frame->mask().contains(QPoint(160, 120)));  // the area shows the desktop
    EXPECT_TRUE(frame->mask().contains(QPoint(5, 5)));       // the band takes the drag
    desk.move(slides, -150, 300);                            // off the area
    ASSERT_TRUE(frameAll(viewer, kYellow)) << offColour(kYellow);

    // Dragged off the left edge, the frame stops where it was; a new drag moves it.
    drag(frame, {5, 5}, {{-50, 0}, {-200, 0}, {-60, 0}});
    EXPECT_EQ(frame->pos(), QPoint(110, 120));
    drag(frame, {5, 5}, {{-80, -100}});
    EXPECT_EQ(frame->pos(), QPoint(30, 20));
    // The band may leave the screen; the area may not.
    drag(frame, {5, 5}, {{-46, -36}});
    EXPECT_EQ(frame->pos(), QPoint(-16, -16));
    drag(frame, {5, 5}, {{-1, 0}});
    EXPECT_EQ(frame->pos(), QPoint(-16, -16));
    // The grip sizes it; below the smallest size the resize ends.
    const QPoint grip = frame->resizeRect().center();
    drag(frame, grip, {{-100, -100}, {-260, 0}, {0, 0}});
    EXPECT_EQ(frame->size(), QSize(220, 140));
    drag(frame, grip + QPoint(-100, -100), {{-151, 0}});
    EXPECT_EQ(frame->size(), QSize(220, 140));
    // Moved into the red window, back at (20, 20): the picture shows red only.
    desk.move(slides, 20, 20);
    drag(frame, {5, 5}, {{26, 30}});
    EXPECT_EQ(frame->pos(), QPoint(10, 14));
    ASSERT_TRUE(spinUntil([&] {
        return server().captureSelection().CaptureRange == zev::server::CaptureRect{26, 480 - 30 - 108, 188, 108};
    }));
    // 188x108 fills the width: black bars of 56 rows above and below.
    ASSERT_TRUE(frameAll(viewer, kRed, 70)) << offColour(kRed, 70);

    // Off again: the whole screen.
    click("capturedisp");
    EXPECT_FALSE(frame->isVisible());
    ASSERT_TRUE(frameWhere(viewer, [&] { return near(pixel(636, 472), kGreen) && near(pixel(300, 220), kYellow); }))
            << std::hex << pixel(636, 472) << " " << pixel(300, 220) << " " << fb_->width() << "x" << fb_->height()
            << " area " << server().captureSelection().isVideoCapture;
}

}  // namespace

namespace {

// How the choice of area and window ends: the menu's whole screen, or the session's end.
enum class CaptureEnd { WholeScreen, Logout, LostConnection };

class AppCaptureEnd : public AppCapture, public ::testing::WithParamInterface<CaptureEnd> {};

TEST_P(AppCaptureEnd, EndsAreaAndWindowCaptureWithTheirFrames) {
    auto x = zev::test::XServer::xvfb(640, 480, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    Desktop desk(x.display());
    auto& atoms = desk.ewmh();
    const auto background = desk.window(0, 0, 640, 480, kGreen, "Desktop", 1, atoms._NET_WM_WINDOW_TYPE_DESKTOP);
    const auto slides = desk.window(20, 20, 200, 150, kRed, "Slides", 4321, atoms._NET_WM_WINDOW_TYPE_NORMAL);
    desk.stacking({background, slides});
    startAndLogin(x.display(), "127.0.0.62");
    auto& selection = app_->controller().captureSelection();

    // Both at once: an area framed, and a window picked and confirmed.
    click("capturedisp");
    QWidget* frame = window("VCDlg");
    QWidget* outline = window("WCDlg");
    ASSERT_TRUE(frame && outline);
    ASSERT_TRUE(frame->isVisible());
    click("doGetWindowRange_WC");
    desk.click(100, 80, 1);
    ASSERT_TRUE(spinUntil([&] { return selection.picked().has_value() && outline->isVisible(); }));
    click("doChooseWindow_WC");
    ASSERT_TRUE(spinUntil([&] { return selection.isSetWindow(); }));
    EXPECT_TRUE(server().captureSelection().isVideoCapture);
    EXPECT_TRUE(server().captureSelection().isWindowCapture);

    switch (GetParam()) {
    case CaptureEnd::WholeScreen:
        click("presentWholeScreen");
        break;
    case CaptureEnd::Logout:
        click("doLogout");
        break;
    case CaptureEnd::LostConnection:
        control_->closeClient();
        break;
    }
    ASSERT_TRUE(spinUntil([&] {
        const auto sel = server().captureSelection();
        return !sel.isVideoCapture && !sel.isWindowCapture && !frame->isVisible() && !outline->isVisible();
    }));
    EXPECT_FALSE(selection.isVideoCapture());
    EXPECT_FALSE(selection.isSetWindow());
    EXPECT_FALSE(selection.isGetWindow());
    if (GetParam() == CaptureEnd::WholeScreen) {
        EXPECT_EQ(state(), zc::kStateLogin);  // the session goes on
    } else {
        // The next session starts with the whole screen.
        ASSERT_TRUE(spinUntil([&] { return settledIn(zc::kStateDisconnected); }));
        // A lost connection searches again only when asked to.
        if (GetParam() == CaptureEnd::LostConnection) click("searchButton");
        ASSERT_TRUE(zev::test::searchDone(1));
        zev::test::pickEntry(0);
        logIn(*control_, "640x480", "0042");
        EXPECT_FALSE(server().captureSelection().isVideoCapture);
        EXPECT_FALSE(frame->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, AppCaptureEnd,
                         ::testing::Values(CaptureEnd::WholeScreen, CaptureEnd::Logout, CaptureEnd::LostConnection),
                         [](const ::testing::TestParamInfo<CaptureEnd>& i) {
                             switch (i.param) {
                             case CaptureEnd::WholeScreen:
                                 return "WholeScreen";
                             case CaptureEnd::Logout:
                                 return "Logout";
                             default:
                                 return "LostConnection";
                             }
                         });

}  // namespace
