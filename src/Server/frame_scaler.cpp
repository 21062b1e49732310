#include "Server/frame_scaler.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

namespace zev::server {

namespace {

// Blacks out the w x h block at (x, y) of view.
void fillBlack(const ImageView& view, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    for (int row = y; row < y + h; ++row) std::memset(view.pixel(x, row), 0, size_t(w) * 4);
}

bool usable(const ImageView& v) { return v.top != nullptr && v.width > 0 && v.height > 0; }

}  // namespace

bool scaleIntoFrame(const ImageView& capture, const ImageView& frame, const OutputGeometry& g) {
    if (!usable(capture) || !usable(frame) || capture.width != g.captureWidth || capture.height != g.captureHeight ||
        frame.width != g.frameWidth || frame.height != g.frameHeight)
        return false;
    const FrameRect& p = g.picture;
    if (p.empty() || p.x < 0 || p.y < 0 || p.x + p.width > frame.width || p.y + p.height > frame.height) return false;
    if (p.width == capture.width && p.height == capture.height) {
        for (int row = 0; row < p.height; ++row)
            std::memcpy(frame.pixel(p.x, p.y + row), capture.pixel(0, row), size_t(p.width) * 4);
    } else if (libyuv::ARGBScale(capture.top, int(capture.stride), capture.width, capture.height, frame.pixel(p.x, p.y),
                                 int(frame.stride), p.width, p.height, libyuv::kFilterBilinear) != 0) {
        return false;
    }
    // Bars: above, below, left and right of the picture.
    fillBlack(frame, 0, 0, frame.width, p.y);
    fillBlack(frame, 0, p.y + p.height, frame.width, frame.height - p.y - p.height);
    fillBlack(frame, 0, p.y, p.x, p.height);
    fillBlack(frame, p.x + p.width, p.y, frame.width - p.x - p.width, p.height);
    return true;
}

bool stretchFrame(const ImageView& src, const ImageView& dst) {
    if (!usable(src) || !usable(dst)) return false;
    return libyuv::ARGBScale(src.top, int(src.stride), src.width, src.height, dst.top, int(dst.stride), dst.width,
                             dst.height, libyuv::kFilterBilinear) == 0;
}

void flipImageData(int rowPixels, int rows, int bytesPerPixel, uint8_t* buffer) {
    if (buffer == nullptr || rowPixels <= 0 || rows <= 1 || bytesPerPixel <= 0) return;
    const size_t rowBytes = size_t(rowPixels) * size_t(bytesPerPixel);
    for (int i = 0; i < rows / 2; ++i) {
        uint8_t* a = buffer + size_t(i) * rowBytes;
        std::swap_ranges(a, a + rowBytes, buffer + size_t(rows - 1 - i) * rowBytes);
    }
}

uint8_t* FrameScaler::frame(int width, int height) {
    if (width <= 0 || height <= 0) {
        buffer_.clear();
        width_ = height_ = 0;
        return nullptr;
    }
    if (width != width_ || height != height_ || buffer_.size() != size_t(width) * size_t(height) * 4) {
        buffer_.assign(size_t(width) * size_t(height) * 4, 0);
        width_ = width;
        height_ = height;
    }
    return buffer_.data();
}

bool FrameScaler::scale(const ImageView& capture, const OutputGeometry& g) {
    if (frame(g.frameWidth, g.frameHeight) == nullptr) return false;
    return scaleIntoFrame(capture, view(), g);
}

}  // namespace zev::server
