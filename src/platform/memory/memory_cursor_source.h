// In-memory pointer whose location and image tests set.
#pragma once

#include <mutex>

#include "platform/cursor_source.h"

namespace zev::platform {

class MemoryCursorSource final : public CursorSource {
public:
    MemoryCursorSource() = default;

    std::optional<CursorState> state() override;
    std::optional<CursorImage> image() override;

    // Moves the pointer.
    void setLocation(PixelPoint location);
    // Shows a new image (straight-alpha 0xAARRGGBB pixels); the serial advances.
    void setImage(int width, int height, PixelPoint hotspot, std::vector<uint32_t> pixels);
    // Makes state() and image() report failure (or work again).
    void setUnavailable(bool unavailable);

private:
    std::mutex mutex_;
    PixelPoint location_;
    CursorImage image_;
    bool unavailable_ = false;
};

}  // namespace zev::platform
