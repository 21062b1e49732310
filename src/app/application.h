// The running application: the windows, the UI port, the controller and the
// wiring between them (actions, edits, closes, signals, sleep, screen changes).
#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "Server/screen_server.h"
#include "app/main_windows.h"
#include "app/qt_ui_port.h"
#include "app/qt_widget_services.h"
#include "controller/ZEVController.h"

namespace zev::app {

class Application : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool trapSignals = true;  // install the process's signal handlers
        bool watchSleep = true;   // take logind's delay lock and watch for sleep
        // The main display's modes for the session's display switch; none: never switched.
        std::shared_ptr<platform::DisplayModes> displayModes = nullptr;
        // The Wi-Fi facts of the status panels; none: never connected.
        std::shared_ptr<platform::WifiInfo> wifi = nullptr;
        // Opens an address in the browser; none: the desktop's (QDesktopServices).
        std::function<bool(const std::string& url)> openUrl = nullptr;
        // The desktop's button presses for window picking; none: picking cannot start.
        std::shared_ptr<platform::ClickMonitor> clickMonitor = nullptr;
        // Records the computer's sound; none: PulseAudio's.
        std::shared_ptr<platform::AudioCapture> audioCapture = nullptr;
    };

    // Builds the windows and the controller (its `init`), which presents
    // through `server`. Needs the QApplication.
    Application(server::ScreenServer& server, Options options);
    ~Application() override;

    // Interface loaded: shows the login window, and queues the end of launching.
    void start();

    controller::ZEVController& controller() { return *controller_; }
    MainWindows& windows() { return *windows_; }
    QtUiPort& ui() { return ui_; }

private:
    // Asks the event loop to end (queued, so it also works before the loop runs).
    void quit();
    // Opens the menu of pop-up button `carrier` under the control `at`.
    void popUpMenu(const std::string& carrier, const std::string& at);
    void watchScreens();
    // The controller, or null once the teardown began.
    controller::ZEVController* live();

    server::ScreenServer& server_;
    Options options_;
    bool quitting_ = false;
    bool tearingDown_ = false;
    QtUiPort ui_;
    std::unique_ptr<MainWindows> windows_;
    std::shared_ptr<class QtBroadcastPort> broadcastPort_;  // outlives the controller that uses it
    std::unique_ptr<controller::ZEVController> controller_;
    std::vector<std::unique_ptr<QtPresentButton>> presentButtons_;
};

}  // namespace zev::app
