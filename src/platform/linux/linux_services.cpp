#include "platform/linux/linux_services.h"

#include <memory>

#include "platform/linux/linux_power.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_screen_damage.h"
#include "platform/linux/x11_screen_reader.h"
#include "platform/linux/x11_window_list.h"
#include "platform/system_log.h"

namespace zev::platform {

ServerServices makeLinuxServices(const std::string& display) {
    ServerServices services;
    auto injector = std::make_shared<X11InputInjector>(display);
    if (injector->ok())
        services.injector = injector;
    else
        systemLog("remote input disabled: no X server with XTEST");
    // The power service works in parts (no logind, or no X server): keep it.
    services.power = std::make_shared<LinuxPowerService>(display);

    // Each backend has its own X connection: the capture thread never shares
    // one with the UI thread.
    CaptureServices& capture = services.capture;
    if (auto screen = std::make_shared<X11ScreenReader>(display); screen->ok())
        capture.screen = screen;
    else
        systemLog("screen capture disabled: no X server");
    if (auto cursor = std::make_shared<X11CursorSource>(display); cursor->ok())
        capture.cursor = cursor;
    else
        systemLog("pointer not painted: no XFixes");
    if (auto windows = std::make_shared<X11WindowList>(display); windows->ok()) capture.windows = windows;
    if (auto modes = std::make_shared<X11DisplayModes>(display); modes->ok()) capture.display = modes;
    if (auto damage = std::make_shared<X11ScreenDamage>(display); damage->ok()) capture.damage = damage;
    return services;
}

}  // namespace zev::platform
