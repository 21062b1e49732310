// Choosing and switching the main display's mode: the session switches the
// display to the gateway's size at login and back to the saved mode at logout.
#pragma once

#include <atomic>
#include <optional>

#include "platform/display_modes.h"

namespace zev::server {

// The display flags (BitsPerPixel_8, noModeForSize) are the
// server's state (server_state.h).

// Switches the main display to a mode of width x height and returns the mode it
// replaced (to switch back later); returns the current mode untouched when the
// display already has that size; none, with noModeForSize set, when
// there is no mode of that size or only one mode at all.
std::optional<platform::DisplayMode> askForResolutionChange(platform::DisplayModes& display, int width, int height);

// Switches the main display to `mode`; true when it took effect.
bool mySwitchscreenMode(platform::DisplayModes& display, const platform::DisplayMode& mode);

}  // namespace zev::server
