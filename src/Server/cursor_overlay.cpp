#include "Server/cursor_overlay.h"

#include <algorithm>

namespace zev::server {

bool CursorOverlay::rfbIsCursorChange(int x, int y, uint32_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool moved = x != locX_ || y != locY_;
    const bool newImage = !seenSerial_ || serial != lastCursorSeed_;
    locX_ = x;
    locY_ = y;
    seenSerial_ = true;
    lastCursorSeed_ = serial;
    return moved || newImage;
}

bool CursorOverlay::needsImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seenSerial_ && (!imageSerialValid_ || imageSerial_ != lastCursorSeed_);
}

void CursorOverlay::loadCurrentCursorData(std::span<const uint32_t> argb, int width, int height, int hotX, int hotY,
                                          uint32_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    imageSerialValid_ = true;
    imageSerial_ = serial;
    if (width <= 0 || height <= 0 || width > kMaxCursorSide || height > kMaxCursorSide ||
        argb.size() < size_t(width) * size_t(height)) {
        cursorData_.clear();
        cursorMaskData_.clear();
        width_ = height_ = 0;
        return;
    }
    width_ = width;
    height_ = height;
    hotX_ = hotX;
    hotY_ = hotY;
    maskRowBytes_ = (width + 7) / 8;
    cursorData_.assign(argb.begin(), argb.begin() + size_t(width) * height);
    cursorMaskData_.assign(size_t(maskRowBytes_) * height, 0);
    constexpr uint32_t full = 255;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t& p = cursorData_[size_t(y) * width + x];
            const uint32_t a = p >> 24;
            if (a <= uint32_t(kAlphaThreshold)) continue;
            cursorMaskData_[size_t(y) * maskRowBytes_ + x / 8] |= uint8_t(0x80 >> (x % 8));
            if (a == full) continue;
            // Translucent: blend over white, so no read of the picture is needed.
            uint32_t blended = p & 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t c = (p >> shift) & 0xFF;
                blended |= (((full - a) + c * a / full) & 0xFF) << shift;
            }
            p = blended;
        }
    }
}

void CursorOverlay::forgetImage(uint32_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    imageSerialValid_ = true;
    imageSerial_ = serial;
    cursorData_.clear();
    cursorMaskData_.clear();
    width_ = height_ = 0;
}

bool CursorOverlay::hasImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !cursorData_.empty();
}

void CursorOverlay::paint(const ImageView& picture, int originX, int originY) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cursorData_.empty() || picture.top == nullptr) return;
    // The image's top-left corner in picture pixels.
    const long left = long(locX_) - hotX_ - originX;
    const long top = long(locY_) - hotY_ - originY;
    // Image rows and columns that land inside the picture.
    const long i0 = std::max(0L, -left), i1 = std::min<long>(width_, long(picture.width) - left);
    const long j0 = std::max(0L, -top), j1 = std::min<long>(height_, long(picture.height) - top);
    for (long j = j0; j < j1; ++j) {
        const uint8_t* mask = cursorMaskData_.data() + j * maskRowBytes_;
        const uint32_t* src = cursorData_.data() + j * width_;
        uint8_t* row = picture.pixel(0, int(top + j));
        for (long i = i0; i < i1; ++i) {
            if (!(mask[i / 8] & (0x80 >> (i % 8)))) continue;
            const uint32_t p = src[i];
            uint8_t* d = row + (left + i) * 4;
            d[0] = uint8_t(p);
            d[1] = uint8_t(p >> 8);
            d[2] = uint8_t(p >> 16);
            d[3] = uint8_t(p >> 24);
        }
    }
}

}  // namespace zev::server
