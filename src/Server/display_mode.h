// Choosing and switching the main display's mode: the session switches the
// display to the gateway's size at login and back to the saved mode at logout.
#pragma once

#include <atomic>
#include <optional>

#include "platform/display_modes.h"

namespace zev::server {

// The server's display flags, shared by the session and the mode choice.
struct DisplayFlags {
    // Set by the session while the display runs at 8 bits a pixel: the next
    // mode choice then switches even when the display already has the size.
    std::atomic<bool> BitsPerPixel_8{false};
    // Set when no display mode of the asked size exists or the display offers
    // a single mode; read and cleared by the session.
    std::atomic<bool> noModeForSize{false};
};

// Switches the main display to a mode of width x height and returns the mode it
// replaced (to switch back later); returns the current mode untouched when the
// display already has that size (and `flags` say it is not at 8 bits); none,
// with flags.noModeForSize set, when there is no mode of that size or only
// one mode at all.
std::optional<platform::DisplayMode> askForResolutionChange(DisplayFlags& flags, platform::DisplayModes& display,
                                                            int width, int height);

// Switches the main display to `mode`; true when it took effect.
bool mySwitchscreenMode(platform::DisplayModes& display, const platform::DisplayMode& mode);

}  // namespace zev::server
