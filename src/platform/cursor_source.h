// The pointer: its location and the image the screen shows for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pixel_rect.h"

namespace zev::platform {

// The pointer's location (root coordinates) and the serial of the cursor image
// on screen; a new serial means a new image.
struct CursorState {
    PixelPoint location;
    uint32_t serial = 0;
};

// A cursor image with straight (not premultiplied) alpha.
struct CursorImage {
    int width = 0;
    int height = 0;
    PixelPoint hotspot;
    uint32_t serial = 0;
    // width * height pixels, top row first, each 0xAARRGGBB (in memory on a
    // little-endian host: blue, green, red, alpha).
    std::vector<uint32_t> pixels;
};

class CursorSource {
public:
    virtual ~CursorSource() = default;

    // Location and image serial now, or none when the display cannot tell.
    virtual std::optional<CursorState> state() = 0;
    // The cursor image on screen now, or none when it cannot be fetched.
    virtual std::optional<CursorImage> image() = 0;
};

}  // namespace zev::platform
