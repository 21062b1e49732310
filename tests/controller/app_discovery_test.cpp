// End to end: the real controller and Qt windows (offscreen) search the
// loopback network and list the simulated gateways that answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>

#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "gateway/discovery_gateway.h"
#include "platform/settings.h"
#include "support/qt_wait.h"

using zev::app::QtUiPort;
using zev::gateway::DiscoveryGateway;

namespace {

using zev::test::spinUntil;

QComboBox* gatewayList() { return qobject_cast<QComboBox*>(QtUiPort::findControl("serverListField")); }

class AppDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zev::settings();
        zev::settings().broadcastAddr = "127.255.255.255";
        zev::settings().discoveryPort = DiscoveryGateway::freePort();
        zev::settings().searchSeconds = 1;
    }
    void TearDown() override { zev::settings() = saved_; }

    DiscoveryGateway::Config gateway(const char* address, const char* name, const char* size, bool open) {
        DiscoveryGateway::Config c;
        c.address = address;
        c.port = zev::settings().discoveryPort;
        c.name = name;
        c.size = size;
        c.openLogin = open;
        return c;
    }

    zev::Settings saved_;
};

TEST_F(AppDiscovery, StartUpSearchListsEveryGatewayOnce) {
    DiscoveryGateway a(gateway("127.0.0.2", "Room A", "1024x768", false));
    auto twice = gateway("127.0.0.3", "Room B", "1280x800", true);
    twice.answers = 2;
    DiscoveryGateway b(twice);

    zev::server::ScreenServer screenServer;

    zev::app::Application app(screenServer, {/*trapSignals=*/false, /*watchSleep=*/false});
    app.start();
    ASSERT_TRUE(a.waitForRequests(1));
    QComboBox* list = gatewayList();
    ASSERT_NE(list, nullptr);
    // The search ends after its time; the window is usable again (a search
    // that missed an answer on a loaded machine is made again).
    ASSERT_TRUE(zev::test::searchDone(2));
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemData(i).toString();
    items.sort();  // the two gateways answer at the same moment: either order is right
    EXPECT_EQ(items.at(0), "Room A\n127.0.0.2\n1024x768\n0");
    EXPECT_EQ(items.at(1), "Room B\n127.0.0.3\n1280x800\n1");
    EXPECT_EQ(list->currentIndex(), 0);
}

TEST_F(AppDiscovery, LoginControlsStayDisabledUntilTheSearchEnds) {
    zev::settings().searchSeconds = 3;  // the answer is listed long before the end
    DiscoveryGateway a(gateway("127.0.0.6", "Room F", "1024x768", false));
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    app.start();
    ASSERT_TRUE(spinUntil([&] { return gatewayList() && gatewayList()->count() == 1; }));
    QCoreApplication::processEvents();
    auto enabled = [](const char* name) {
        auto* w = qobject_cast<QWidget*>(QtUiPort::findControl(name));
        return w && w->isEnabled();
    };
    const char* controls[] = {"serverListField", "userNameField", "loginCodeField", "loginButton", "searchButton"};
    if (!enabled("searchButton")) {  // still searching (a very slow machine may have ended already)
        for (const char* c : controls) EXPECT_FALSE(enabled(c)) << c;
    }
    ASSERT_TRUE(spinUntil([&] { return enabled("searchButton"); }));
    QCoreApplication::processEvents();
    for (const char* c : controls) EXPECT_TRUE(enabled(c)) << c;
    EXPECT_EQ(gatewayList()->currentIndex(), 0);
}

TEST_F(AppDiscovery, SearchButtonSearchesAgainAndAnEmptyResultSaysSo) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    // Answer the "nothing found" alert of the start-up search and of the button's search.
    int alerts = 0;
    QString text;
    zev::test::ExpectingAlerts expecting;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            text = box->text();
            ++alerts;
            box->buttons().first()->click();
        }
    });
    clicker.start(10);
    app.start();
    ASSERT_TRUE(spinUntil([&] { return alerts == 1; }));
    EXPECT_FALSE(text.isEmpty());

    DiscoveryGateway late(gateway("127.0.0.4", "Late room", "800x600", false));
    auto* search = qobject_cast<QWidget*>(QtUiPort::findControl("searchButton"));
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->isEnabled());
    QMetaObject::invokeMethod(search, "click");
    ASSERT_TRUE(late.waitForRequests(1));
    ASSERT_TRUE(spinUntil([&] { return gatewayList()->count() == 1 && search->isEnabled(); }));
    EXPECT_EQ(gatewayList()->itemData(0).toString(), "Late room\n127.0.0.4\n800x600\n0");
    EXPECT_EQ(alerts, 1);
}

}  // namespace

namespace {

// Quitting while a search still collects replies: the late answers reach no
// window and no session.
TEST_F(AppDiscovery, QuittingDuringASearchIsSafe) {
    auto cfg = gateway("127.0.0.5", "Slow room", "1024x768", false);
    cfg.delay = std::chrono::milliseconds(300);
    DiscoveryGateway slow(cfg);
    zev::settings().searchSeconds = 2;
    {
        zev::server::ScreenServer screenServer;
        zev::app::Application app(screenServer, {false, false});
        app.start();
        ASSERT_TRUE(slow.waitForRequests(1));
    }
    // The answer goes out after the application is gone; then everything
    // queued for the UI until a marker posted behind it has run.
    ASSERT_TRUE(spinUntil([&] { return slow.sent() == 1; }));
    bool marker = false;
    QMetaObject::invokeMethod(
            qApp, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return marker; }));
    EXPECT_EQ(gatewayList(), nullptr);
}

}  // namespace
