// The session's display-mode switch over the platform display-mode service:
// at login the main display goes to the gateway's size and the mode it
// replaces is kept; at logout that mode comes back.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "Server/screen_server.h"
#include "controller/session_hooks.h"
#include "platform/display_modes.h"

namespace zev::controller {

class PlatformDisplayModeSwitcher : public DisplayModeSwitcher {
public:
    PlatformDisplayModeSwitcher(server::ScreenServer& screen, std::shared_ptr<platform::DisplayModes> display);

    // Switches to a mode of width x height (askForResolutionChange) and keeps the
    // mode it replaced as `orgMode`; false, with nothing kept, when there is none.
    bool switchTo(int width, int height) override;
    // Switches back to `orgMode` (mySwitchscreenMode) and forgets it.
    void restoreSaved() override;
    // Switches to a mode of width x height without touching `orgMode`
    // (the 8-bit display and output-resolution cases).
    void switchKeepingSaved(int width, int height);
    // Switches to `orgMode` when there is one and keeps it for the logout (follow desktop).
    void switchToSaved();
    // The main display's bits per pixel now; none when it cannot be read.
    std::optional<int> bitsPerPixel();

private:
    server::ScreenServer& screen_;
    std::shared_ptr<platform::DisplayModes> display_;
    std::mutex mutex_;  // one display operation at a time; guards orgMode_
    std::optional<platform::DisplayMode> orgMode_;
};

}  // namespace zev::controller
