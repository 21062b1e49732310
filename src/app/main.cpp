#include <QApplication>
#include <QStyleHints>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/application.h"
#include "app/start_checks.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/linux_wifi_info.h"
#include "platform/linux/x11_click_monitor.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
    zev::settings().loadFromEnvironment();
    // Only the X11 platform opens a display: another (QT_QPA_PLATFORM) is the user's choice.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform || std::string(platform).rfind("xcb", 0) == 0) {
        if (const std::string problem = zev::app::xDisplayProblem(std::getenv("DISPLAY")); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
    }
    zev::app::provideRuntimeDir();
    QApplication app(argc, argv);
    app.setApplicationName("KTR-810");
    zev::app::Application::Options options;
    options.qtMessagesToSystemLog = true;
    // The session switches the X display the program runs on ($DISPLAY).
    auto display = std::make_shared<zev::platform::X11DisplayModes>();
    if (display->ok()) options.displayModes = display;
    options.wifi = zev::platform::makeLinuxWifiInfo();
    options.clickMonitor = std::make_shared<zev::platform::X11ClickMonitor>(
            "", QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Remote input, power management and screen capture on $DISPLAY.
    zev::server::ScreenServer screen(zev::platform::makeLinuxServices());
    zev::app::Application client(screen, options);
    client.start();
    return app.exec();
}
