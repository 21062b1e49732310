#include "app/application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/app_resources.h"
#include "app/broadcast_dialogs.h"
#include "app/capture_frames.h"
#include "app/qt_main_thread.h"
#include "controller/signal_trap.h"
#include "platform/linux/dbus_http_stop_notifier.h"
#include "platform/linux/logind_sleep_notifier.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/main_thread.h"
#include "platform/movie_services.h"
#include "platform/system_log.h"

namespace zev::app {
namespace {

Application* g_application = nullptr;
QtMessageHandler g_previousHandler = nullptr;
bool g_qtToSystemLog = false;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's X11 platform says this, then calls exit() from inside the event
    // loop, while the session's threads still run: the session ends here first.
    if (g_application && message.startsWith(QLatin1String("The X11 connection broke"))) g_application->displayLost();
    if (g_qtToSystemLog && type != QtFatalMsg) {
        systemLog("%s", message.toLocal8Bit().constData());
    } else if (g_previousHandler) {
        g_previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

}  // namespace

Application::Application(server::ScreenServer& server, Options options) : server_(server), options_(options) {
    initAppResources();
    // Between windows (login hidden, present window not yet shown, an alert
    // closing) none is visible: quitting is the close actions' decision.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtMainThread();
    QApplication::setWindowIcon(QIcon(":/images/icon2.png"));

    // Every callback goes through live(): the controller's teardown serves
    // queued UI work (a list cleared, a screen changed), which must not reach
    // a controller that is going.
    MainWindows::Callbacks cb;
    cb.action = [this](const std::string& c) {
        if (auto* z = live()) z->performAction(c);
    };
    cb.closeRequest = [this](const std::string& w) {
        if (auto* z = live()) z->windowCloseRequested(w);
    };
    cb.serverListChanged = [this] {
        if (auto* z = live()) z->hooks().serverListChanged();
    };
    cb.userNameChanged = [this] {
        if (auto* z = live()) z->hooks().userNameChanged();
    };
    cb.loginCodeChanged = [this] {
        if (auto* z = live()) z->hooks().changeButtonState();
    };
    windows_ = std::make_unique<MainWindows>(std::move(cb));

    controller::ControllerServices services;
    services.quit = [this] { quit(); };
    services.mainDisplayBitsPerPixel = [] {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->depth() : 24;
    };
    if (options_.watchSleep) services.sleep = platform::makeLogindSleepNotifier();
    services.httpStop = platform::makeDbusHttpStopNotifier();
    services.tooltipWindow = [] { return std::make_shared<QtToolTipWindow>(); };
    services.postMouseEvent = postPresentWindowMouseEvent;
    services.popUpMenu = [this](const std::string& carrier, const std::string& at) { popUpMenu(carrier, at); };
    services.displayModes = options_.displayModes;
    services.wifi = options_.wifi;
    services.openUrl = options_.openUrl ? options_.openUrl : [](const std::string& url) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    services.movies = platform::makeFfmpegMovieServices();
    services.clickMonitor = options_.clickMonitor;
    services.audioCapture = options_.audioCapture ? options_.audioCapture : platform::makePulseAudioCapture();
    services.captureWindows = [](std::function<platform::PixelRect()> display,
                                 std::function<void(const platform::PixelRect&)> areaChanged) {
        return std::make_shared<QtCaptureWindows>(std::move(display), std::move(areaChanged));
    };
    broadcastPort_ = std::make_shared<QtBroadcastPort>([this](const std::string& c) { controller_->performAction(c); });
    services.broadcastPort = broadcastPort_;
    controller_ = std::make_unique<controller::ZEVController>(ui_, server_, std::move(services));
    broadcastPort_->attach(controller_->broadcastWindow().canvas(), controller_->canvasPresenting(),
                           controller_->broadcastWindow().extraGateways());
    connectWidgetServices();

    for (const QString& name : MainWindows::presentWindowButtons()) {
        auto* b = qobject_cast<QAbstractButton*>(QtUiPort::findControl(name.toStdString()));
        if (!b) continue;
        presentButtons_.push_back(std::make_unique<QtPresentButton>(b));
        controller_->presentButtons().registerView(name.toStdString(), presentButtons_.back().get());
    }

    if (options_.trapSignals)
        controller::SignalTrap::install([this](int sig) {
            if (auto* z = live()) z->terminateOnSignal(sig);
        });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (auto* z = live()) z->applicationWillTerminate();
    });
    watchScreens();
    g_application = this;
    g_qtToSystemLog = options_.qtMessagesToSystemLog;
    g_previousHandler = qInstallMessageHandler(onQtMessage);
}

Application::~Application() {
    qInstallMessageHandler(g_previousHandler);
    g_application = nullptr;
    g_qtToSystemLog = false;
    tearingDown_ = true;
    if (options_.trapSignals) controller::SignalTrap::uninstall();
    for (const QString& name : MainWindows::presentWindowButtons())
        controller_->presentButtons().registerView(name.toStdString(), nullptr);
    broadcastPort_->releaseCanvas();
    controller_.reset();
    windows_->allowClose();
    windows_.reset();
}

void Application::start() {
    controller_->interfaceLoaded();
    if (quitting_) return;  // another instance runs
    ui_.showWindow("loginWindow");
    QTimer::singleShot(0, this, [this] {
        if (auto* z = live()) z->applicationDidFinishLaunching();
    });
}

void Application::quit() {
    // Every way out asks the data store first; it may keep the client running.
    if (!controller_->applicationShouldTerminate()) return;
    quitting_ = true;
    windows_->allowClose();
    QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void Application::displayLost() {
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) {
        std::fputs("KTR-810: the X display went away (the desktop session ended); logging out and quitting.\n", stderr);
        if (auto* z = live()) z->endForLostDisplay();
    }
    std::fflush(nullptr);
    // Nothing of the process may run on: not the exit() Qt would call next,
    // whose teardown of live threads and windows has no display to talk to.
    std::_Exit(1);
}

controller::ZEVController* Application::live() { return tearingDown_ ? nullptr : controller_.get(); }

void Application::popUpMenu(const std::string& carrier, const std::string& at) {
    auto* button = qobject_cast<QToolButton*>(QtUiPort::findControl(carrier));
    auto* anchor = qobject_cast<QWidget*>(QtUiPort::findControl(at));
    if (!button || !button->menu()) return;
    const QPoint where = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos();
    button->menu()->popup(where);
}

void Application::watchScreens() {
    auto changed = [this] {
        QtUiPort::keepWindowsOnScreen();
        if (auto* z = live()) z->applicationDidChangeScreenParameters();
    };
    // The work area may settle after the size (a window manager's panels).
    auto watch = [this, changed](QScreen* s) {
        connect(s, &QScreen::geometryChanged, this, changed);
        connect(s, &QScreen::availableGeometryChanged, this, [] { QtUiPort::keepWindowsOnScreen(); });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    connect(qApp, &QGuiApplication::screenAdded, this, [watch, changed](QScreen* s) {
        watch(s);
        changed();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, changed);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, changed);
}

}  // namespace zev::app
