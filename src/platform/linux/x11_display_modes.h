// Display modes of the main display through RandR on the primary output (the
// first connected output when no primary is set). RandR has no stretched modes:
// every mode is reported unstretched, with the bits per pixel of the root depth.
// One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/display_modes.h"

namespace zev::platform {

class X11DisplayModes final : public DisplayModes {
public:
    // Connects to `displayName` (":N"); empty means $DISPLAY.
    explicit X11DisplayModes(const std::string& displayName = "");
    ~X11DisplayModes() override;

    // True when the display could be opened.
    bool ok() const;

    std::vector<DisplayMode> modes() override;
    std::optional<DisplayMode> currentMode() override;
    bool switchTo(const DisplayMode& mode) override;
    std::optional<DisplayInfo> mainDisplay() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zev::platform
