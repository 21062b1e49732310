// The main display: its size and pixel layout, the display modes it offers and
// switching between them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pixel_rect.h"

namespace zev::platform {

// One display mode of the main display.
struct DisplayMode {
    int width = 0;
    int height = 0;
    double refreshHz = 0.0;
    int bitsPerPixel = 0;    // bits a pixel takes in memory (32, 16, 8)
    bool stretched = false;  // the mode stretches a picture of another aspect ratio
    uint32_t id = 0;         // backend's handle; identifies the mode for a later switch back
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// Size and pixel layout of the main display as it is now.
struct DisplayInfo {
    PixelRect bounds;         // the main display's area of the root window
    int bitsPerPixel = 0;     // 32, 16 or 8
    int depth = 0;            // significant bits a pixel (24, 16, 15, 8)
    int samplesPerPixel = 0;  // 3 for true colour, 1 for indexed colour
};

class DisplayModes {
public:
    virtual ~DisplayModes() = default;

    // The main display's modes in the order the backend lists them; modes of one
    // size come in rising refresh rate. Empty when the display cannot be queried.
    virtual std::vector<DisplayMode> modes() = 0;
    // The mode in effect, or none when the display cannot be queried.
    virtual std::optional<DisplayMode> currentMode() = 0;
    // Switches the main display to `mode` (one of modes()); true when it took effect.
    virtual bool switchTo(const DisplayMode& mode) = 0;
    // The main display's area and pixel layout, or none when it cannot be queried.
    virtual std::optional<DisplayInfo> mainDisplay() = 0;
};

}  // namespace zev::platform
