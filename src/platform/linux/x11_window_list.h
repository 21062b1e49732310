// The window list from the window manager's EWMH properties on the root window
// and the client windows; without a window manager publishing them the list is
// empty. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/window_list.h"

namespace zev::platform {

class X11WindowList final : public WindowList {
public:
    // Connects to `displayName` (":N"); empty means $DISPLAY.
    explicit X11WindowList(const std::string& displayName = "");
    ~X11WindowList() override;

    // True when the display could be opened.
    bool ok() const;

    std::vector<WindowInfo> onScreenWindows() override;
    int activeWindowPid() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zev::platform
