// The desktop's top-level windows as the window manager publishes them, or
// as the X server stacks them when no window manager runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pixel_rect.h"

namespace zev::platform {

// Where a window sits in the stacking layers; only Normal windows are picked
// for window capture.
enum class WindowLevel {
    Desktop,  // the desktop background
    Below,    // kept below normal windows
    Normal,   // ordinary application windows and their dialogs
    Above,    // kept above normal windows
    Dock,     // panels and docks
    Popup,    // menus, tooltips, notifications, splash screens
};

struct WindowInfo {
    uint32_t id = 0;    // the window's X id
    PixelRect rect;     // in root coordinates, without the frame of the window manager
    std::string title;  // UTF-8; empty when the window has none
    int pid = 0;        // owner's process id; 0 when unknown
    WindowLevel level = WindowLevel::Normal;
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

class WindowList {
public:
    virtual ~WindowList() = default;

    // The windows on screen (mapped, not minimised), front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // Process id of the owner of the active window; 0 when none or unknown.
    virtual int activeWindowPid() = 0;
};

}  // namespace zev::platform
