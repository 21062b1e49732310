// The broadcast window on the real Qt windows (offscreen): the canvas shows
// the gateways of the last search, a click selects one and turns the send
// buttons on, send desktop shows the area frame, and the window closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include "app/application.h"
#include "app/broadcast_dialogs.h"
#include "app/capture_frames.h"
#include "app/qt_ui_port.h"
#include "controller/gateway_lists.h"
#include "controller/session_state.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "support/qt_wait.h"
#include "views/canvas_view.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zc = zev::controller;
using zev::app::QtUiPort;

namespace {

// A TCP port bound on `address` but not listening: connections to it are refused.
struct RefusingPort {
    explicit RefusingPort(const char* address) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

class AppBroadcast : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zev::settings().singleInstanceCheck;
        zev::settings().singleInstanceCheck = false;
        // Nothing answers the search the window starts.
        zev::settings().discoveryPort = 0;
    }
    void TearDown() override {
        zev::settings() = zev::Settings{};
        zev::settings().broadcastAddr = "127.255.255.255";
        zev::settings().singleInstanceCheck = saved_;
        zev::main_thread::uninstall();
    }
    bool saved_ = true;
};

TEST_F(AppBroadcast, CanvasListsTheGatewaysAndClicksSelectThem) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    auto& lists = zc::gatewayLists();
    lists.reset();
    lists.addGateway("Hall", "127.0.0.91");
    lists.addGateway("Lab", "127.0.0.92");
    zc::sessionState().fsmState = 3;
    app.controller().performAction("show_broadcast");
    auto& ui = app.ui();
    EXPECT_TRUE(ui.isWindowVisible("BCDlg"));

    auto* view = qobject_cast<zev::views::VXCanvasView*>(QtUiPort::findControl("canvasView"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->model(), nullptr);
    ASSERT_EQ(view->model()->canvasItems().size(), 2u);
    EXPECT_EQ(view->model()->canvasItems()[1]->label(), "Lab\n127.0.0.92");
    EXPECT_EQ(QtUiPort::findControl("sendDesk")->property("zevImage").toString(), "2-off_03");

    // Selecting a gateway other than the session's logs in to it as an extra
    // gateway: one that can't be reached shows the system's error text and
    // keeps no socket.
    RefusingPort refusing("127.0.0.92");
    ASSERT_NE(refusing.port, 0);
    zev::settings().controlPort = refusing.port;
    zev::test::AlertAnswerer alerts;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 60), view->mapToGlobal(QPointF(200, 60)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    EXPECT_TRUE(view->model()->canvasItems()[1]->isSelected());
    // (The search the window started may say that nothing answered.)
    EXPECT_EQ(std::count(alerts.texts.begin(), alerts.texts.end(), std::strerror(ECONNREFUSED)), 1)
            << alerts.texts.size() << " alerts";
    EXPECT_TRUE(app.controller().broadcastWindow().extraGateways().bcSock.empty());
    EXPECT_TRUE(app.controller().extraGateways().addresses().empty());
    EXPECT_EQ(QtUiPort::findControl("sendDesk")->property("zevImage").toString(), "2-on_03");
    EXPECT_EQ(QtUiPort::findControl("sendFile")->property("zevImage").toString(), "2-on_05");

    // The first press of send desktop shows the area frame: the area inside
    // its red line is the middle half of the screen.
    app.controller().performAction("sendDesk");
    auto* frame = qobject_cast<zev::app::AreaFrame*>(QtUiPort::findWindow("VCDlg"));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(frame->area(), (zev::platform::PixelRect{screen.width() / 4, screen.height() / 4, screen.width() / 2,
                                                       screen.height() / 2}));
    // The second takes the snapshot; without a screen to read it is refused and the window stays ready.
    app.controller().performAction("sendDesk");
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(app.controller().broadcastWindow().isChecking);

    app.controller().performAction("closebroadcast");
    EXPECT_FALSE(ui.isWindowVisible("BCDlg"));
    EXPECT_TRUE(view->model()->canvasItems().empty());
    zc::sessionState().reset();
}

// The confirmation's preview is the picture as it will be sent: fitted into
// 4:3 on black and opaque, whatever the filler byte of its pixels holds (a
// screen read-back leaves it 0, a decoded file 0xFF).
struct PreviewCase {
    const char* name;
    int width, height;
    uint8_t filler;
    QRect picture;  // where the picture lands in the 320 x 240 preview
};
const PreviewCase kPreviews[] = {
        {"snapshot", 400, 300, 0x00, {0, 0, 320, 240}},
        {"wide file", 1600, 900, 0xFF, {0, 30, 320, 180}},
        {"tall snapshot", 300, 600, 0x00, {100, 0, 120, 240}},
        {"small file", 160, 120, 0x80, {0, 0, 320, 240}},
};

TEST(BroadcastPreview, ShowsTheFittedPictureOpaqueOnBlack) {
    zev::app::QtBroadcastPort port([](const std::string&) {});
    for (const PreviewCase& c : kPreviews) {
        SCOPED_TRACE(c.name);
        // Left half red, right half blue (blue, green, red, filler).
        zev::media::Image32 img{c.width, c.height, std::vector<uint8_t>(std::size_t(c.width) * c.height * 4)};
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = &img.pixels[(std::size_t(y) * c.width + x) * 4];
                const bool left = x < c.width / 2;
                p[0] = left ? 0 : 230;
                p[1] = 20;
                p[2] = left ? 230 : 0;
                p[3] = c.filler;
            }
        port.showPreview(img);
        QLabel* label = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "imageCHKDlg") label = w->findChild<QLabel*>("checkImage");
        ASSERT_NE(label, nullptr);
        const QImage shown = label->pixmap().toImage();
        ASSERT_EQ(shown.size(), QSize(320, 240));
        int seeThrough = 0, wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const QRgb px = shown.pixel(x, y);
                seeThrough += qAlpha(px) != 255;
                // Away from the picture's edges and its middle: its colour, or black around it.
                const QRect r = c.picture;
                const int mid = r.x() + r.width() / 2;
                if (std::abs(x - mid) < 3 || std::abs(x - r.left()) < 3 || std::abs(x - r.right()) < 3 ||
                    std::abs(y - r.top()) < 3 || std::abs(y - r.bottom()) < 3)
                    continue;
                const QRgb want = !r.contains(x, y) ? qRgb(0, 0, 0) : x < mid ? qRgb(230, 20, 0) : qRgb(0, 20, 230);
                const auto off = [](int a, int b) { return std::abs(a - b) > 8; };
                wrong += off(qRed(px), qRed(want)) || off(qGreen(px), qGreen(want)) || off(qBlue(px), qBlue(want));
            }
        EXPECT_EQ(seeThrough, 0);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
