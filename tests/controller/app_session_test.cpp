// End to end: the real application (Qt windows offscreen) searches the
// loopback network, logs in to a simulated gateway, keeps the session alive,
// and leaves it by logout, reject, the gateway's own logout or a lost
// connection; the main display is an in-memory one with a few modes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QScreen>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "controller/app_fixture.h"
#include "platform/memory/memory_display_modes.h"

namespace zc = zev::controller;
using zev::app::QtUiPort;
using zev::platform::DisplayMode;
using zev::test::ControlGateway;

namespace {

using zev::test::searchDone;
using zev::test::spinUntil;

using Keys = std::vector<std::string>;

const DisplayMode kDesk{1280, 1024, 60.0, 32, false, 1};
const DisplayMode kXga{1024, 768, 60.0, 32, false, 2};
const DisplayMode kSvga{800, 600, 60.0, 32, false, 3};

class AppSession : public zev::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Time budgets a busy machine can't trip; the keep-alive test sets its own.
        useTimeBudgets(30, 30000);
    }

    // Starts the application and waits for the start-up search to list `count` gateways.
    zev::app::Application& start(size_t count) {
        zev::app::Application::Options o;
        o.displayModes = display;
        launch(o);
        EXPECT_TRUE(searchDone(count));
        type("userNameField", "Alice");
        return *app_;
    }
    // Selects the gateway called `name` in the list.
    void pick(const QString& name) {
        auto* list = control<QComboBox>("serverListField");
        for (int i = 0; i < list->count(); ++i)
            if (list->itemData(i).toString().startsWith(name + "\n")) {
                zev::test::pickEntry(i);
                return;
            }
        ADD_FAILURE() << "no gateway " << name.toStdString();
    }
    std::string uiText(const char* name) { return app_->ui().text(name); }
    bool enabled(const char* name) { return app_->ui().isEnabled(name); }
    Keys texts(const Keys& keys) {
        Keys out;
        for (const auto& k : keys) out.push_back(msg(k.c_str()));
        return out;
    }
    int displayWidth() { return display->currentMode() ? display->currentMode()->width : 0; }
    // Logs in to the selected gateway and waits until the present window shows.
    void login(ControlGateway& gw, const QString& code) { logIn(gw, "1024x768", code); }
    // Waits until the session is back at the login window with its reader gone.
    bool loggedOut() {
        return spinUntil([&] {
            return state() == zc::kStateDisconnected && visible("loginWindow") &&
                   !app_->controller().session().readerRunning();
        });
    }

    std::shared_ptr<zev::platform::MemoryDisplayModes> display =
            std::make_shared<zev::platform::MemoryDisplayModes>(std::vector<DisplayMode>{kDesk, kXga, kSvga}, 0);
};

TEST_F(AppSession, SearchLoginKeepAliveAndLogoutRestoreTheDisplayAndSearchAgain) {
    zev::settings().keepaliveSeconds = 1;
    auto gw = gateway("127.0.0.21", "Room A", "1024x768", false);
    start(1);
    pick("Room A");
    EXPECT_TRUE(enabled("loginCodeField"));
    type("loginCodeField", "0042");
    // Gateway, name and code filled in: Return presses the login button.
    EXPECT_EQ(control<QAbstractButton>("loginButton")->shortcut(), QKeySequence(Qt::Key_Return));

    login(*gw.control, "");
    EXPECT_FALSE(visible("loginWindow"));
    EXPECT_EQ(QtUiPort::findWindow("presentWindow")->windowTitle(), "ZEV:login code 0042");
    const auto req = gw.control->messagesWithCode(105).at(0);
    ASSERT_EQ(req.fields.size(), 8u);
    EXPECT_EQ(req.fields.at(2), "Alice");
    EXPECT_EQ(req.fields.at(5), "1280x1024");  // the display as it was at start
    EXPECT_EQ(req.fields.at(7), "0042");
    EXPECT_EQ(displayWidth(), 1024);  // switched to the gateway's size
    EXPECT_TRUE(enabled("presentButton"));
    EXPECT_FALSE(enabled("searchButton"));

    // Silent gateway: a keep-alive each interval, answered, and the session stays.
    ASSERT_TRUE(spinUntil([&] { return gw.control->messagesWithCode(998).size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(state(), zc::kStateLogin);

    // The present button asks the gateway; its refusal comes back as an alert.
    gw.control->replyTo(100, ControlGateway::frame({"230"}));
    click("presentButton");
    ASSERT_TRUE(spinUntil([&] { return alerts.texts.size() == 1; }));
    const auto present = gw.control->messagesWithCode(100).at(0);
    EXPECT_EQ(present.fields.at(6), "P");  // full screen
    EXPECT_EQ(present.fields.at(8), "L");  // asked by the user
    EXPECT_EQ(alerts.texts, texts({"VNC_s2"}));
    ASSERT_TRUE(spinUntil([&] { return state() == zc::kStateLogin && idle(); }));

    // Logout: asked, answered Yes; the display gets its mode back and a new search lists the gateway.
    click("doLogout");
    ASSERT_TRUE(loggedOut());
    EXPECT_EQ(alerts.texts, texts({"VNC_s2", "logout_s1"}));
    EXPECT_FALSE(visible("presentWindow"));
    EXPECT_EQ(display->currentMode(), kDesk);
    EXPECT_TRUE(spinUntil([&] { return gw.control->clientClosed(); }));
    ASSERT_TRUE(spinUntil([&] { return gw.discovery->requests().size() == 2; }));
    EXPECT_TRUE(searchDone(1));
    // Closing the connection was the logout: no message for it, and no connection-lost alert.
    EXPECT_EQ(gw.control->messagesWithCode(130).size(), 0u);
    EXPECT_EQ(alerts.texts.size(), 2u);
}

TEST_F(AppSession, MenuLogoutAsksOnceAndSearchesNowAndOnceMore) {
    // The menu's search clears the list a second after the logout's began: the
    // logout's search must outlast that second, or it finds the list empty at its end.
    zev::settings().searchSeconds = 2;
    auto gw = gateway("127.0.0.27", "Room E", "800x600", false);
    start(1);
    pick("Room E");
    login(*gw.control, "0100");
    EXPECT_EQ(displayWidth(), 800);
    click("dopresentMenuControlSearch");
    ASSERT_TRUE(loggedOut());
    EXPECT_EQ(display->currentMode(), kDesk);
    // The logout's own search, then the menu's a second later.
    ASSERT_TRUE(spinUntil([&] { return gw.discovery->requests().size() == 3; }));
    EXPECT_TRUE(searchDone(1));
    EXPECT_EQ(alerts.texts, texts({"logout_s2"}));
}

TEST_F(AppSession, OpenLoginGatewayNeedsNoCodeAndOffersNoPresenting) {
    auto gw = gateway("127.0.0.22", "Open room", "1024x768", true);
    start(1);
    pick("Open room");
    EXPECT_FALSE(enabled("loginCodeField"));
    login(*gw.control, "");
    const auto req = gw.control->messagesWithCode(105).at(0);
    ASSERT_EQ(req.fields.size(), 8u);
    EXPECT_EQ(req.fields.at(7), "");
    EXPECT_EQ(QtUiPort::findWindow("presentWindow")->windowTitle(), "KTR-810");
    EXPECT_FALSE(enabled("presentButton"));
    EXPECT_FALSE(enabled("present_2_button"));
    EXPECT_TRUE(alerts.texts.empty());
}

TEST_F(AppSession, WindowsOpenCentredAndTheLoadingWindowAtTheLoginWindow) {
    auto gw = gateway("127.0.0.28", "Room G", "1024x768", false);
    start(1);
    auto centred = [](const char* name) {
        QWidget* w = QtUiPort::findWindow(name);
        if (!w || !w->screen()) return false;
        const QPoint d = w->frameGeometry().center() - w->screen()->availableGeometry().center();
        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
    };
    EXPECT_TRUE(centred("loginWindow"));
    const QPoint loginOrigin = QtUiPort::findWindow("loginWindow")->frameGeometry().topLeft();
    pick("Room G");
    login(*gw.control, "0042");
    EXPECT_TRUE(centred("presentWindow"));
    EXPECT_EQ(QtUiPort::findWindow("loadingWindow")->frameGeometry().topLeft(), loginOrigin);
}

TEST_F(AppSession, RejectShowsItsReasonsAlertAndStaysAtTheLoginWindow) {
    auto gw = gateway("127.0.0.23", "Room C", "1024x768", false);
    start(1);
    pick("Room C");
    type("loginCodeField", "0007");
    struct Case {
        const char* reason;
        Keys alerts;
    } cases[] = {
            {"over capacity", {"login_s5"}},
            {"logincode", {"login_s4"}},
            {"system suspend", {"ZEV_reboot"}},
            {"logincode later", {}},  // only an exact reason has an alert
    };
    int connections = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reason);
        alerts.texts.clear();
        alerts.icons.clear();
        gw.control->rejectLogin(k.reason);
        click("loginButton");
        ++connections;
        ASSERT_TRUE(spinUntil([&] { return gw.control->connectionsAccepted() == connections; }));
        ASSERT_TRUE(spinUntil([&] { return gw.control->clientClosed(); }));
        ASSERT_TRUE(loggedOut());
        QCoreApplication::processEvents();
        EXPECT_EQ(alerts.texts, texts(k.alerts));  // and never "error_s2"
        // A refused login is a failure: shown with the warning icon.
        for (QMessageBox::Icon icon : alerts.icons) EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_FALSE(visible("presentWindow"));
        EXPECT_EQ(display->currentMode(), kDesk);
    }
}

TEST_F(AppSession, NoModeOfTheSizeShowsOnlyThePanelUntilAGatewayThatFits) {
    auto big = gateway("127.0.0.24", "Big room", "1400x1050", false);
    auto fits = gateway("127.0.0.25", "Small room", "1024x768", false);
    start(2);
    pick("Big room");
    login(*big.control, "0042");
    ASSERT_TRUE(spinUntil([&] { return visible("resolutionAlert"); }));
    // One message: the panel, with the size and what it means.
    EXPECT_EQ(uiText("resolutionAlertText"), msg("login_s2"));
    EXPECT_TRUE(alerts.texts.empty());
    EXPECT_EQ(uiText("failWidth"), "1400");
    EXPECT_EQ(uiText("failHeight"), "1050");
    EXPECT_TRUE(display->switches().empty());
    EXPECT_FALSE(enabled("presentButton"));  // the display cannot show the gateway's size
    click("docloseRLalert");
    EXPECT_FALSE(visible("resolutionAlert"));

    click("doLogout");
    ASSERT_TRUE(loggedOut());
    EXPECT_TRUE(display->switches().empty());  // nothing to restore
    ASSERT_TRUE(searchDone(2));

    // The next gateway's size exists: presenting is offered again.
    pick("Small room");
    login(*fits.control, "0043");
    EXPECT_EQ(displayWidth(), 1024);
    EXPECT_TRUE(enabled("presentButton"));
    EXPECT_EQ(alerts.texts, texts({"logout_s1"}));
}

TEST_F(AppSession, GatewayLogoutAndLostConnectionReturnToTheLoginWindow) {
    auto gw = gateway("127.0.0.26", "Room D", "1024x768", false);
    start(1);
    struct Case {
        const char* what;
        bool closeConnection;  // else the gateway sends 700
    } cases[] = {{"700 in state 3", false}, {"connection lost", true}};
    int connections = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        alerts.texts.clear();
        if (connections > 0) {
            ASSERT_TRUE(searchDone(1));  // the list again, by the search button
        }
        pick("Room D");
        login(*gw.control, "1234");
        ++connections;
        EXPECT_EQ(displayWidth(), 1024);
        const size_t searches = gw.discovery->requests().size();
        if (k.closeConnection)
            gw.control->closeClient();
        else
            gw.control->sendMessage({"700"});
        ASSERT_TRUE(loggedOut());
        ASSERT_TRUE(spinUntil([&] { return !alerts.texts.empty(); }));
        QCoreApplication::processEvents();
        // The end of the connection says so once; the display has its own mode back.
        EXPECT_EQ(alerts.texts, texts({"error_s2"}));
        EXPECT_FALSE(visible("presentWindow"));
        EXPECT_EQ(display->currentMode(), kDesk);
        // The lost connection's return to the login window empties the list; the 700 leaves it.
        EXPECT_EQ(control<QComboBox>("serverListField")->count(), k.closeConnection ? 0 : 1);
        EXPECT_EQ(gw.discovery->requests().size(), searches);  // no search of its own
        click("searchButton");
    }
    EXPECT_EQ(gw.control->connectionsAccepted(), 2);
}

// Quitting (on a signal above all): a gateway that drops the connection
// while the application ends (its teardown still runs queued UI work) gets
// no connection-lost alert, which would wait for a user who is not there.
TEST_F(AppSession, ConnectionLostWhileTheApplicationEndsShowsNoAlert) {
    auto gw = gateway("127.0.0.27", "Room E", "1024x768", false);
    start(1);
    pick("Room E");
    login(*gw.control, "1234");
    EXPECT_EQ(displayWidth(), 1024);
    alerts.texts.clear();
    // What the end of the event loop runs once the signal's quit ended it
    // (called here directly: the quit itself would end every nested loop
    // at once, an alert's among them, and hide the fault).
    app_->controller().applicationWillTerminate();
    EXPECT_EQ(display->currentMode(), kDesk);
    gw.control->closeClient();
    ASSERT_TRUE(spinUntil([&] { return !app_->controller().session().readerRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.texts.empty()) << alerts.texts.front();
}

}  // namespace
