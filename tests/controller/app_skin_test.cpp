// The skinned application windows: every window borderless and shaped by its
// own image with its controls inside it, every image the windows and the
// session name present with alpha, the present buttons' tags in the
// controller's order, the window images (loading animation, minimised image),
// and the tooltip window shown by hovering a present button.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

#include "app/application.h"
#include "app/qt_ui_port.h"
#include "controller/app_fixture.h"
#include "controller/present_buttons.h"
#include "controller/status_panels.h"
#include "platform/main_thread.h"
#include "platform/settings.h"
#include "support/qt_wait.h"
#include "views/image_button.h"
#include "views/named_image.h"
#include "views/skinned_window.h"
#include "views/tooltip_window.h"

namespace zc = zev::controller;
namespace zv = zev::views;
using zev::app::QtUiPort;
using zev::test::spinUntil;

namespace {

class AppSkin : public zev::test::NoInstanceCheckTest {};

// True when `name` is an image of the application's resources with an alpha channel.
bool imageWithAlpha(const QString& name) {
    const QImage img = zv::namedImage(name);
    return !img.isNull() && img.hasAlphaChannel();
}

}  // namespace

TEST_F(AppSkin, EveryWindowIsBorderlessShapedByItsImageAndHoldsItsControls) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    const std::pair<const char*, const char*> skins[] = {{"loginWindow", "present_bg"},
                                                         {"presentWindow", "bg"},
                                                         {"videoWindow", "video_bg"},
                                                         {"loadingWindow", "loading_bg"},
                                                         {"BCDlg", "BroadCast-off"}};
    for (const auto& [window, image] : skins) {
        QWidget* w = QtUiPort::findWindow(window);
        ASSERT_NE(w, nullptr) << window;
        ASSERT_NE(zv::backgroundOf(w), nullptr) << window;
        EXPECT_EQ(zv::backgroundOf(w)->imageName(), image);
        EXPECT_TRUE(imageWithAlpha(image)) << image;
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint) << window;
        EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground)) << window;
        // Borderless, yet it takes the keyboard as a titled window does.
        EXPECT_FALSE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus) << window;
        EXPECT_EQ(w->size(), zv::namedImage(image).size()) << window;
        // Controls outside the image would be invisible: a layout that grew
        // needs a larger image (tools/draw_images.py).
        ASSERT_NE(w->layout(), nullptr);
        const QSize need = w->layout()->minimumSize();
        EXPECT_LE(need.width(), w->width()) << window << " needs a wider background image";
        EXPECT_LE(need.height(), w->height()) << window << " needs a taller background image";
    }
}

TEST_F(AppSkin, EveryButtonImageAndWindowImageExists) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* b : top->findChildren<zv::ImageButton*>()) {
            EXPECT_TRUE(imageWithAlpha(b->imageName()))
                    << b->objectName().toStdString() << " " << b->imageName().toStdString();
            EXPECT_TRUE(imageWithAlpha(b->alternateImageName()))
                    << b->objectName().toStdString() << " " << b->alternateImageName().toStdString();
        }
    // Hover images of the tool buttons, the menu button, and the images the session sets.
    for (const char* n :
         {"move-1",    "move-1-1",      "off-1-1",         "on-1-1",      "move-2",         "move-3",
          "move-4",    "move-5",        "move-6",          "move-7",      "move-8",         "move-9",
          "move-10",   "move-m",        "login_search_on", "login_Ok_on", "login_min_down", "login_close_down",
          "glight",    "WinVNC(32x32)", "loading_1",       "loading_2",   "loading_3",      "loading_4",
          "loading_5", "loading_6"})
        EXPECT_TRUE(imageWithAlpha(n)) << n;
}

TEST_F(AppSkin, EveryImageTheSessionAndThePanelsNameExistsWithAlpha) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    // As the session names them, some with the file type they carry.
    for (const char* n :
         {"top-1_off_05.gif", "top-1_on_05.gif", "Video-off_03.gif", "Video-on_03.gif", "Video-off_03_1.GIF",
          "Video-on_03_1.GIF", "Video-off-1-2_1", "Video-on-1-2_1", "1-1", "1-2", "off-1-1", "on-1-1", "off-1", "on-1"})
        EXPECT_TRUE(imageWithAlpha(n)) << n;
    // Every signal image the panels and the signal buttons can take.
    for (int percent = -150; percent <= 150; ++percent) {
        EXPECT_TRUE(imageWithAlpha(QString::fromStdString(zc::signalImage(percent)))) << percent;
        const auto b = zc::signalButtonImages(percent);
        for (const std::string& n : {b.present, b.presentPressed, b.video, b.videoPressed})
            EXPECT_TRUE(imageWithAlpha(QString::fromStdString(n))) << n;
    }
    const auto none = zc::signalButtonImages(std::nullopt);
    for (const std::string& n : {none.present, none.presentPressed, none.video, none.videoPressed})
        EXPECT_TRUE(imageWithAlpha(QString::fromStdString(n))) << n;
}

TEST_F(AppSkin, ImagesTheSessionSetsShowAndTheWindowsStillHoldTheirControls) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    auto& ui = app.ui();
    // The sound button: on, then off; it keeps its pressed image, which the session does not give.
    auto* sound = qobject_cast<zv::ImageButton*>(QtUiPort::findControl("sendSoundBtn"));
    ASSERT_NE(sound, nullptr);
    ui.setImage("sendSoundBtn", "top-1_on_05.gif", "");
    EXPECT_FALSE(sound->image().isNull());
    EXPECT_EQ(sound->image(), zv::namedImage("top-1_on_05"));
    EXPECT_FALSE(sound->alternateImage().isNull());
    // A pass of the pointer leaves the session's image.
    QEnterEvent enter{QPointF(5, 5), QPointF(5, 5), QPointF(sound->mapToGlobal(QPoint(5, 5)))};
    QApplication::sendEvent(sound, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sound, &leave);
    EXPECT_EQ(sound->image(), zv::namedImage("top-1_on_05"));
    ui.setImage("sendSoundBtn", "top-1_off_05.gif", "");
    EXPECT_EQ(sound->image(), zv::namedImage("top-1_off_05"));

    // The play button, the quality mark and the signal buttons.
    auto* play = qobject_cast<QToolButton*>(QtUiPort::findControl("playVideoButton"));
    ASSERT_NE(play, nullptr);
    EXPECT_FALSE(play->icon().isNull());
    ui.setImage("playVideoButton", "Video-off_03_1.GIF", "Video-on_03_1.GIF");
    EXPECT_FALSE(play->icon().pixmap(play->iconSize(), QIcon::Normal, QIcon::Off).isNull());
    EXPECT_FALSE(play->icon().pixmap(play->iconSize(), QIcon::Normal, QIcon::On).isNull());
    // The signal buttons show the no-signal image before the first Wi-Fi reading.
    for (const char* n : {"signal_present", "signal_video"}) {
        auto* l = qobject_cast<QLabel*>(QtUiPort::findControl(n));
        ASSERT_NE(l, nullptr) << n;
        EXPECT_FALSE(l->pixmap().isNull()) << n;
    }
    ui.setImage("presentQualityLimage", "1-2", "");
    ui.setImage("signal_present", "Presentation--off_12", "Presentation--on_12");
    ui.setImage("signal_video", "Video-off_12", "Video-on_12");
    for (const char* n : {"presentQualityLimage", "signal_present", "signal_video"}) {
        auto* l = qobject_cast<QLabel*>(QtUiPort::findControl(n));
        ASSERT_NE(l, nullptr) << n;
        EXPECT_FALSE(l->pixmap().isNull()) << n;
    }
    // The video window's login code is written over its signal image, which stays.
    ui.setText("signal_video", "1234");
    EXPECT_EQ(ui.text("signal_video"), "1234");
    EXPECT_FALSE(qobject_cast<QLabel*>(QtUiPort::findControl("signal_video"))->pixmap().isNull());
    ui.setText("signal_video", "");
    EXPECT_EQ(ui.text("signal_video"), "");
    // With every image in place, each window's controls still fit inside its background.
    for (const char* window : {"presentWindow", "videoWindow", "loginWindow", "loadingWindow"}) {
        QWidget* w = QtUiPort::findWindow(window);
        ASSERT_NE(w, nullptr);
        const QSize need = w->layout()->minimumSize();
        EXPECT_LE(need.width(), w->width()) << window;
        EXPECT_LE(need.height(), w->height()) << window;
    }
}

TEST_F(AppSkin, PresentButtonsCarryTheirTagsAndWindowImagesShow) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    for (int tag = 0; tag < zc::kPresentButtonCount; ++tag) {
        auto* b = qobject_cast<zv::PresentToolButton*>(QtUiPort::findControl(zc::kPresentButtonNames[tag]));
        ASSERT_NE(b, nullptr) << zc::kPresentButtonNames[tag];
        EXPECT_EQ(b->tag(), tag) << zc::kPresentButtonNames[tag];
    }
    EXPECT_NE(qobject_cast<zv::PresentMenuButton*>(QtUiPort::findControl("menuButton")), nullptr);
    // The window buttons close and minimise their window; they are not controller actions.
    for (const char* n : {"loginWindowCloseButton", "loginWindowMinimiseButton", "presentWindowCloseButton",
                          "presentWindowMinimiseButton", "videoWindowCloseButton", "videoWindowMinimiseButton"}) {
        QObject* b = QtUiPort::findControl(n);
        ASSERT_NE(b, nullptr) << n;
        EXPECT_TRUE(b->property("zevWindowButton").toBool());
    }

    auto& ui = app.ui();
    ui.setImage("loadingWindow", "loading_3", "");
    auto* animation = qobject_cast<QLabel*>(QtUiPort::findControl("loadingImage"));
    ASSERT_NE(animation, nullptr);
    EXPECT_FALSE(animation->pixmap().isNull());
    EXPECT_EQ(animation->pixmap().size(), zv::namedImage("loading_3").size());
    ui.setImage("presentWindow", "glight", "");
    EXPECT_FALSE(QtUiPort::findWindow("presentWindow")->windowIcon().isNull());
    // The title a skinned window has no bar for is shown in it.
    ui.setWindowTitle("presentWindow", "Code 1234");
    auto* title = qobject_cast<QLabel*>(QtUiPort::findControl("presentWindowTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Code 1234");
}

TEST_F(AppSkin, HoveringAPresentButtonShowsItsTooltipWindowWhichClosesItself) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    app.start();
    QCoreApplication::processEvents();
    app.ui().showWindow("presentWindow");
    // The tooltip shows only while the application is active.
    ASSERT_TRUE(spinUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    auto* full = qobject_cast<zv::PresentToolButton*>(QtUiPort::findControl("presentButton"));
    ASSERT_NE(full, nullptr);
    const std::string text = app.controller().GetToolTipTableString("STARTTOPRESENT");
    ASSERT_EQ(full->myToolTip().toStdString(), text);

    const QPoint middle(full->width() / 2, full->height() / 2);
    QEnterEvent enter{QPointF(middle), QPointF(middle), QPointF(full->mapToGlobal(middle))};
    QApplication::sendEvent(full, &enter);
    QMouseEvent move(QEvent::MouseMove, QPointF(middle), QPointF(full->mapToGlobal(middle)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(full, &move);

    zv::TooltipWindow* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<zv::TooltipWindow*>(w); t && t->isVisible()) tip = t;
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->tooltip().toStdString(), text);
    EXPECT_EQ(tip->size(), zv::TooltipWindow::suggestedSizeForTooltip(QString::fromStdString(text)));
    // Its lower-left corner at the pointer's tip: it extends up and to the right.
    EXPECT_EQ(tip->pos(), QCursor::pos() - QPoint(0, tip->height()));
    EXPECT_EQ(zv::TooltipWindow::defaultDuration(), 2.0);
    EXPECT_TRUE(full->toolTip().isEmpty());  // only one tooltip shows
    EXPECT_TRUE(full->state());
    EXPECT_EQ(full->imageName(), "move-1");
    EXPECT_TRUE(app.controller().tooltips().hasWindow());

    // The window closes itself and the controller forgets it.
    ASSERT_TRUE(spinUntil([&] { return !app.controller().tooltips().hasWindow(); }, 30000));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(full, &leave);
    EXPECT_EQ(full->imageName(), "off-1");
}

TEST_F(AppSkin, TheCloseButtonClosesTheWindowAsItsTitleBarWould) {
    zev::server::ScreenServer screenServer;
    zev::app::Application app(screenServer, {false, false});
    app.start();
    QCoreApplication::processEvents();
    // The question whether to quit, answered "No".
    QString asked;
    zev::test::ExpectingAlerts expecting;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == "No") {
                        asked = box->text();
                        b->click();
                        return;
                    }
                // Any other alert fails the test instead of holding it up.
                ADD_FAILURE() << "alert without \"No\": " << box->text().toStdString();
                box->reject();
            }
    });
    answer.start(10);
    auto* close = qobject_cast<QAbstractButton*>(QtUiPort::findControl("loginWindowCloseButton"));
    ASSERT_NE(close, nullptr);
    close->click();
    ASSERT_TRUE(spinUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked.toStdString(), app.controller().GetMessageTableString("exit_s1", false));
    EXPECT_TRUE(app.ui().isWindowVisible("loginWindow"));
}
