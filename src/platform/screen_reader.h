// Read-back of the screen's pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pixel_rect.h"

namespace zev::platform {

class ScreenReader {
public:
    virtual ~ScreenReader() = default;

    // Size of the whole screen (the root window) in pixels; 0 x 0 when unknown.
    virtual PixelRect screenRect() = 0;

    // Reads `area` of the screen into `dst` as 4 bytes a pixel (blue, green, red,
    // unused byte), rows `dstStride` bytes apart; a negative stride with `dst` at
    // the last row stores the rows bottom-up. Pixel (area.x + i, area.y + j) goes
    // to dst + j * dstStride + i * 4. Only the part of `area` on the screen is
    // read; the rest of `dst` is left untouched. Returns that part (empty when
    // nothing could be read).
    virtual PixelRect read(const PixelRect& area, uint8_t* dst, ptrdiff_t dstStride) = 0;
};

}  // namespace zev::platform
