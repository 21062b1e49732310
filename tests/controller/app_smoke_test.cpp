// End to end on the real Qt windows (offscreen): the named controls exist,
// start-up shows the login window, and the Qt alerts answer as asked, also
// when raised from another thread.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/application.h"
#include "app/qt_main_thread.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "controller/session_state.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "support/event_wait.h"

namespace zc = zev::controller;
using zev::app::QtUiPort;

namespace {

// Spins the event loop until `done` (or the hang guard).
template <typename Pred>
bool spinUntil(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < zev::test::kEventCeilingMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Clicks the button called `answer` of the first alert that appears; records what it saw.
struct AlertClicker {
    explicit AlertClicker(QString answer) : answer(std::move(answer)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                title = box->windowTitle();
                text = box->text();
                for (QAbstractButton* b : box->buttons()) buttons << b->text();
                if (box->defaultButton()) defaultButton = box->defaultButton()->text();
                ++seen;
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == this->answer) {
                        b->click();
                        return;
                    }
                // Not the alert the test waits for: it fails, and does not wait behind it.
                ADD_FAILURE() << "alert without \"" << this->answer.toStdString() << "\": " << text.toStdString();
                box->reject();
                return;
            }
        });
        timer.start(10);
    }
    QString answer, title, text, defaultButton;
    QStringList buttons;
    int seen = 0;
    zev::test::ExpectingAlerts expecting;
    QTimer timer;
};

class AppSmoke : public zev::test::NoInstanceCheckTest {};

TEST_F(AppSmoke, StartUpBuildsTheNamedWindowsAndShowsTheLoginWindow) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {/*trapSignals=*/false, /*watchSleep=*/true});
    app.start();
    QCoreApplication::processEvents();  // the end of launching runs from the event loop

    for (const char* window : {"loginWindow", "presentWindow", "videoWindow", "loadingWindow", "BCDlg"})
        EXPECT_NE(QtUiPort::findWindow(window), nullptr) << window;
    // After login the login window hides before the present window shows:
    // the client must not take that moment for its last window closing.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(QtUiPort::findWindow("presentDlg"), QtUiPort::findWindow("presentWindow"));

    const char* controls[] = {"serverListField",
                              "userNameField",
                              "loginCodeField",
                              "loginButton",
                              "searchButton",
                              "present_qlt",
                              "present_1_button",
                              "present_2_button",
                              "present_3_button",
                              "present_4_button",
                              "presentButton",
                              "presentButton_Stop",
                              "show_broadcast",
                              "capturedisp",
                              "video_qlt",
                              "menuButton",
                              "menuButton1",
                              "menuButton2",
                              "sendSoundBtn",
                              "signal_present",
                              "select_all",
                              "cancel_all",
                              "closebroadcast",
                              "selected_device",
                              "sendDesk",
                              "sendFile",
                              "releaseBroadcast",
                              "Menu_presentPlay",
                              "Menu_presentStop",
                              "present_projection_pause",
                              "present_projection_blank",
                              "Present_OpenFile_Item",
                              "Present_Repeat_Item",
                              "Video_Blank_Item",
                              "Present_FallowDeskTop",
                              "Presentation_quality",
                              "Video_quality",
                              "Custom_quality",
                              "Audio_Item",
                              "present_display_changeresolution_1400x1050",
                              "present_display_changeresolution_1280x800",
                              "present_display_changeresolution_1024x768",
                              "present_display_changeresolution_800x600",
                              "present_control_VGA1",
                              "present_control_VGA2",
                              "video_control_VGA1",
                              "video_control_VGA2",
                              "playVideoButton",
                              "stopVideoButton",
                              "volume_UpButton",
                              "volume_DownButton",
                              "videoSlider",
                              "selectVideoFileButton",
                              "Menu_selectVideoFile",
                              "video_projection_playItem",
                              "video_projection_pauseItem",
                              "video_projection_stopItem",
                              "video_projection_repeatItem",
                              "playvideotime",
                              "signal_video"};
    for (const char* c : controls) EXPECT_NE(QtUiPort::findControl(c), nullptr) << c;

    auto& ui = app.ui();
    EXPECT_TRUE(ui.isWindowVisible("loginWindow"));
    EXPECT_FALSE(ui.isWindowVisible("presentWindow"));
    EXPECT_FALSE(ui.isWindowVisible("videoWindow"));
    EXPECT_EQ(ui.text("userNameField"), app.controller().hostName);
    EXPECT_FALSE(ui.isEnabled("Present_OpenFile_Item"));
    EXPECT_FALSE(ui.isEnabled("present_display_changeresolution_1024x768"));
    EXPECT_TRUE(ui.isChecked("Presentation_quality"));
    EXPECT_FALSE(QtUiPort::findControl("menuButton1")->property("visible").toBool());

    // The full-screen button has its idle image and the shipped tooltip texts.
    QObject* present = QtUiPort::findControl("presentButton");
    EXPECT_EQ(present->property("zevImage").toString(), "off-1");
    EXPECT_EQ(present->property("zevPressedImage").toString(), "on-1");
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(present)->icon().isNull());
    EXPECT_EQ(ui.text("presentButton"), "Full");
    EXPECT_EQ(qobject_cast<QWidget*>(present)->toolTip().toStdString(),
              app.controller().GetToolTipTableString("STARTTOPRESENT"));
    EXPECT_NE(app.controller().GetToolTipTableString("STARTTOPRESENT"), "STARTTOPRESENT");
    EXPECT_EQ(present->property("myToolTip").toString().toStdString(),
              app.controller().GetToolTipTableString("STARTTOPRESENT"));
}

TEST_F(AppSmoke, GatewayListKeepsWholeEntriesAndShowsTheirNames) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    auto& ui = app.ui();
    ui.addItem("serverListField", "Room 1\n127.0.0.2\n1024x768\n0");
    ui.addItem("serverListField", "Room 2\n127.0.0.3\n1280x800\n1");
    ui.selectItem("serverListField", 1);
    EXPECT_EQ(ui.selectedItem("serverListField"), 1);
    EXPECT_EQ(ui.text("serverListField"), "Room 2");
    ASSERT_EQ(ui.items("serverListField").size(), 2u);
    EXPECT_EQ(ui.items("serverListField")[0], "Room 1\n127.0.0.2\n1024x768\n0");
    ui.clearItems("serverListField");
    EXPECT_TRUE(ui.items("serverListField").empty());
    EXPECT_EQ(ui.selectedItem("serverListField"), -1);
}

TEST_F(AppSmoke, ClosingTheLoginWindowAsksAndNoKeepsItOpen) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    app.start();
    zc::sessionState().already_show_message = 0;
    AlertClicker clicker("No");
    QtUiPort::findWindow("loginWindow")->close();
    ASSERT_TRUE(spinUntil([&] { return clicker.seen > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicker.text.toStdString(), app.controller().GetMessageTableString("exit_s1", false));
    EXPECT_EQ(clicker.buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(clicker.defaultButton, "Yes");
    EXPECT_TRUE(app.ui().isWindowVisible("loginWindow"));
    EXPECT_EQ(zc::sessionState().already_show_message, 1);
}

// An alert that nothing of the test answers fails the test with its text and
// is closed: the test goes on to its end instead of waiting behind it.
TEST_F(AppSmoke, AnAlertNoAnswererTakesFailsTheTestWithItsText) {
    zev::app::installQtMainThread();
    EXPECT_NONFATAL_FAILURE(QtUiPort().messageAlert("Note", "Nobody answers this"), "Nobody answers this");
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(QtUiPort().question("Quit", "Really quit?")), "Really quit?");
}

TEST_F(AppSmoke, AlertsRaisedFromAnotherThreadWaitForTheAnswer) {
    zev::app::installQtMainThread();
    QtUiPort ui;
    {
        AlertClicker clicker("No");
        std::atomic<int> answer{-1};
        std::thread t([&] { answer = ui.question("Title", "Really?") ? 1 : 0; });
        EXPECT_TRUE(spinUntil([&] { return answer != -1; }));
        t.join();
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(clicker.title, "Title");
        EXPECT_EQ(clicker.text, "Really?");
    }
    {
        AlertClicker clicker("Yes");
        EXPECT_TRUE(ui.question("Title", "Again?"));
    }
    {
        AlertClicker clicker("OK");
        std::atomic<bool> done{false};
        std::thread t([&] {
            ui.messageAlert("Note", "Connection lost");
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        t.join();
        EXPECT_EQ(clicker.buttons, QStringList{"OK"});
        EXPECT_EQ(clicker.text, "Connection lost");
    }
}

}  // namespace
