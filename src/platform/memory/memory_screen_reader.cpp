#include "platform/memory/memory_screen_reader.h"

#include <cstring>

namespace zev::platform {

MemoryScreenReader::MemoryScreenReader(int width, int height) { resize(width, height); }

PixelRect MemoryScreenReader::screenRect() {
    std::lock_guard lock(mutex_);
    return {0, 0, width_, height_};
}

PixelRect MemoryScreenReader::read(const PixelRect& area, uint8_t* dst, ptrdiff_t dstStride) {
    std::lock_guard lock(mutex_);
    const PixelRect part = area.intersected({0, 0, width_, height_});
    if (part.empty() || dst == nullptr) return {};
    for (int row = 0; row < part.height; ++row) {
        const uint32_t* src = pixels_.data() + static_cast<size_t>(part.y + row) * width_ + part.x;
        uint8_t* out = dst + (part.y - area.y + row) * dstStride + (part.x - area.x) * 4;
        std::memcpy(out, src, static_cast<size_t>(part.width) * 4);
    }
    return part;
}

void MemoryScreenReader::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    pixels_.assign(static_cast<size_t>(width_) * height_, 0);
}

void MemoryScreenReader::setPixel(int x, int y, uint32_t rgb) { fill({x, y, 1, 1}, rgb); }

void MemoryScreenReader::fill(const PixelRect& rect, uint32_t rgb) {
    std::lock_guard lock(mutex_);
    const PixelRect part = rect.intersected({0, 0, width_, height_});
    for (int y = part.y; y < part.y + part.height; ++y) {
        for (int x = part.x; x < part.x + part.width; ++x) {
            pixels_[static_cast<size_t>(y) * width_ + x] = rgb & 0xFFFFFFu;
        }
    }
}

}  // namespace zev::platform
