#include "Server/display_mode.h"

#include <array>

#include "platform/system_log.h"

namespace zev::server {

std::optional<platform::DisplayMode> askForResolutionChange(DisplayFlags& flags, platform::DisplayModes& display,
                                                            int width, int height) {
    const std::optional<platform::DisplayMode> current = display.currentMode();
    if (!flags.BitsPerPixel_8 && current && current->width == width && current->height == height) return current;

    const std::vector<platform::DisplayMode> modes = display.modes();
    // Without a readable current mode a switch could never be undone: leave the display alone.
    if (modes.size() == 1 || !current) {
        flags.noModeForSize = true;
        return std::nullopt;
    }
    // Classes in order of preference: 16-bit unstretched, 16-bit stretched,
    // other depth unstretched, other depth stretched; a later mode of a class
    // replaces an earlier one.
    std::array<std::optional<platform::DisplayMode>, 4> classes;
    for (const auto& m : modes) {
        if (m.width != width || m.height != height) continue;
        const size_t cls = (m.bitsPerPixel == 16 ? 0 : 2) + (m.stretched ? 1 : 0);
        classes[cls] = m;
    }
    for (const auto& chosen : classes) {
        if (!chosen) continue;
        mySwitchscreenMode(display, *chosen);
        return current;
    }
    flags.noModeForSize = true;
    return std::nullopt;
}

bool mySwitchscreenMode(platform::DisplayModes& display, const platform::DisplayMode& mode) {
    systemLog("into switch mode\n");
    const bool switched = display.switchTo(mode);
    if (switched) {
        systemLog("switch mode success\n");
    } else {
        systemLog("switch mode failed (%dx%d)\n", mode.width, mode.height);
    }
    return switched;
}

}  // namespace zev::server
