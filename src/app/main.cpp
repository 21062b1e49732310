#include <QApplication>
#include <QStyleHints>

#include "app/application.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/x11_click_monitor.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
    zev::settings().loadFromEnvironment();
    QApplication app(argc, argv);
    app.setApplicationName("KTR-810");
    // Remote input, power management and screen capture on $DISPLAY.
    zev::platform::installLinuxServices();
    zev::app::Application::Options options;
    // The session switches the X display the program runs on ($DISPLAY).
    auto display = std::make_shared<zev::platform::X11DisplayModes>();
    if (display->ok()) options.displayModes = display;
    options.clickMonitor =
        std::make_shared<zev::platform::X11ClickMonitor>("", QGuiApplication::styleHints()->mouseDoubleClickInterval());
    zev::app::Application client(options);
    client.start();
    return app.exec();
}
