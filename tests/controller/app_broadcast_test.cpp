// The broadcast window on the real Qt windows (offscreen): the canvas shows
// the gateways of the last search, a click selects one and turns the send
// buttons on, send desktop shows the area frame, and the window closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>

#include "app/application.h"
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

    // The first press of send desktop shows the area frame over the middle of the screen.
    app.controller().performAction("sendDesk");
    QWidget* frame = QtUiPort::findWindow("VCDlg");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(frame->geometry().width(), screen.width() / 2);
    // The second takes the snapshot; without a screen to read it is refused and the window stays ready.
    app.controller().performAction("sendDesk");
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(app.controller().broadcastWindow().isChecking);

    app.controller().performAction("closebroadcast");
    EXPECT_FALSE(ui.isWindowVisible("BCDlg"));
    EXPECT_TRUE(view->model()->canvasItems().empty());
    zc::sessionState().reset();
}

}  // namespace
