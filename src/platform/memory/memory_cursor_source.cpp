#include "platform/memory/memory_cursor_source.h"

namespace zev::platform {

std::optional<CursorState> MemoryCursorSource::state() {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::nullopt;
    return CursorState{location_, image_.serial};
}

std::optional<CursorImage> MemoryCursorSource::image() {
    std::lock_guard lock(mutex_);
    if (unavailable_ || image_.serial == 0) return std::nullopt;
    return image_;
}

void MemoryCursorSource::setLocation(PixelPoint location) {
    std::lock_guard lock(mutex_);
    location_ = location;
}

void MemoryCursorSource::setImage(int width, int height, PixelPoint hotspot, std::vector<uint32_t> pixels) {
    std::lock_guard lock(mutex_);
    pixels.resize(static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0));
    image_.width = width;
    image_.height = height;
    image_.hotspot = hotspot;
    image_.pixels = std::move(pixels);
    ++image_.serial;
}

void MemoryCursorSource::setUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

}  // namespace zev::platform
