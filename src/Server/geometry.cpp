#include "Server/geometry.h"

#include <algorithm>
#include <cstdlib>

namespace zev::server {

int gcd(int a, int b) {
    a = std::abs(a);
    b = std::abs(b);
    // Remainders give the same result as repeated subtraction without its
    // long loops on lopsided sizes.
    while (b != 0) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void getScaleRate(float& rateW, float& rateH, int captureWidth, int captureHeight, int outputWidth, int outputHeight,
                  bool uniform) {
    const float rw = float(captureWidth) / float(outputWidth);
    const float rh = float(captureHeight) / float(outputHeight);
    if (uniform) {
        rateW = rateH = std::max(rw, rh);
    } else {
        rateW = rw;
        rateH = rh;
    }
}

void outputFrameForMode(int mode, int projectorWidth, int projectorHeight, int& outputWidth, int& outputHeight) {
    if (mode >= 1 && mode <= 4) {
        outputWidth = projectorWidth / 2;
        outputHeight = projectorHeight / 2;
    } else {
        outputWidth = projectorWidth;
        outputHeight = projectorHeight;
    }
}

FrameRect toTopLeft(const CaptureRect& r, int displayHeight) {
    const int x = int(r.x), y = int(r.y), w = int(r.width), h = int(r.height);
    return {x, displayHeight - (y + h), w, h};
}

CaptureRect RegionIntersect(float x, float y, float width, float height, int displayWidth, int displayHeight) {
    // The box's corners are 16-bit values, as the region library stores them.
    const int16_t bx1 = int16_t(int(x));
    const int16_t by1 = int16_t(int(y));
    const int16_t bx2 = int16_t(int(x + width));
    const int16_t by2 = int16_t(int(y + height));
    const int x1 = std::max<int>(bx1, 0), y1 = std::max<int>(by1, 0);
    const int x2 = std::min<int>(bx2, displayWidth), y2 = std::min<int>(by2, displayHeight);
    if (x2 <= x1 || y2 <= y1) return {0, 0, 0, 0};
    return {float(x1), float(displayHeight - y2), float(x2 - x1), float(y2 - y1)};
}

CaptureRect windowOutlineRect(const CaptureRect& r, int displayHeight) {
    return {r.x - 2, float(displayHeight) - r.y - r.height - 2, r.width + 4, r.height + 4};
}

CaptureRect windowCaptureRange(const CaptureRect& r, int displayWidth, int displayHeight) {
    if (r == kWindowGoneRect) return {0, 0, float(displayWidth), float(displayHeight)};
    return RegionIntersect(r.x, r.y, r.width, r.height, displayWidth, displayHeight);
}

std::optional<CaptureArea> chooseCaptureArea(const CaptureSelection& selection, int displayWidth, int displayHeight) {
    if (displayWidth <= 0 || displayHeight <= 0) return std::nullopt;
    const FrameRect display{0, 0, displayWidth, displayHeight};
    CaptureArea area;
    area.rect = display;
    const CaptureRect* chosen = nullptr;
    if (selection.isWindowCapture) {
        area.kind = CaptureKind::Window;
        chosen = &selection.CaptureRange_Win;
    } else if (selection.isVideoCapture) {
        area.kind = CaptureKind::Area;
        chosen = &selection.CaptureRange;
    }
    if (chosen == nullptr) return area;
    // Read only what lies on the display: X refuses a read that reaches past
    // the root window, and an empty rectangle has no geometry.
    const FrameRect r = toTopLeft(*chosen, displayHeight);
    const int x1 = std::max(r.x, 0), y1 = std::max(r.y, 0);
    const int x2 = std::min(r.x + r.width, displayWidth);
    const int y2 = std::min(r.y + r.height, displayHeight);
    if (r.width > 0 && r.height > 0 && x2 > x1 && y2 > y1) {
        area.rect = {x1, y1, x2 - x1, y2 - y1};
    } else {
        area.kind = CaptureKind::Display;
    }
    return area;
}

std::optional<OutputGeometry> computeOutputGeometry(int captureWidth, int captureHeight, int outputWidth,
                                                    int outputHeight, const OutputGeometry* previous) {
    if (captureWidth <= 0 || captureHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return std::nullopt;
    OutputGeometry g;
    if (previous) {
        g.block_width = previous->block_width;
        g.block_height = previous->block_height;
        g.scale_to_wNonUniformRate = previous->scale_to_wNonUniformRate;
        g.scale_to_hNonUniformRate = previous->scale_to_hNonUniformRate;
    }
    g.captureWidth = captureWidth;
    g.captureHeight = captureHeight;
    g.frameWidth = captureWidth;
    g.frameHeight = captureHeight;
    g.picture = {0, 0, captureWidth, captureHeight};
    if (captureWidth == outputWidth && captureHeight == outputHeight) return g;

    float s = 1.0f, unused = 1.0f;
    getScaleRate(s, unused, captureWidth, captureHeight, outputWidth, outputHeight, true);
    g.scale_to_wrate = g.scale_to_hrate = s;
    g.scale_back_wrate = g.scale_back_hrate = 1.0f / s;
    getScaleRate(g.scale_to_wNonUniformRate, g.scale_to_hNonUniformRate, captureWidth, captureHeight, outputWidth,
                 outputHeight, false);
    g.isNeedReSize = true;
    g.frameWidth = outputWidth;
    g.frameHeight = outputHeight;

    const int G = gcd(gcd(outputWidth, outputHeight), gcd(captureWidth, captureHeight));
    g.block_width = outputWidth / G;
    g.block_height = outputHeight / G;

    // The division in single precision, the half added in double, then truncated.
    const int dW = std::min(outputWidth, int(double(float(captureWidth) / s) + 0.5));
    const int dH = std::min(outputHeight, int(double(float(captureHeight) / s) + 0.5));
    if (dW == outputWidth) {
        // Letterbox: the bottom bar gets the half rounded down, so an odd
        // remainder row lies above the picture.
        const int below = (outputHeight - dH) / 2;
        g.picture = {0, outputHeight - dH - below, dW, dH};
    } else {
        // Pillarbox: the left bar gets the half rounded down; the picture
        // starts at the frame's bottom row.
        g.picture = {(outputWidth - dW) / 2, outputHeight - dH, dW, dH};
    }
    return g;
}

std::optional<FrameBox> refreshCallbackBox(const CaptureRect& r, const OutputGeometry& g) {
    const int16_t sx1 = int16_t(int(r.x));
    const int16_t sy1 = int16_t(int(r.y));
    const int16_t sx2 = int16_t(int(float(sx1) + r.width));
    const int16_t sy2 = int16_t(int(float(sy1) + r.height));
    int x1 = sx1, y1 = sy1, x2 = sx2, y2 = sy2;
    const int W = g.frameWidth, H = g.frameHeight;
    if (g.isNeedReSize && g.block_width > 0 && g.block_height > 0) {
        const int bw = g.block_width, bh = g.block_height;
        const float rw = g.scale_to_wNonUniformRate, rh = g.scale_to_hNonUniformRate;
        x1 = std::max(0, std::min(W - bw, bw * (int(double(float(sx1) / rw) + 0.5) / bw)));
        x2 = std::max(0, std::min(W, bw * (int(double(float(sx2) / rw) + 0.5) / bw + 1)));
        y1 = std::max(0, std::min(H - bh, bh * (int(double(float(sy1) / rh) + 0.5) / bh)));
        y2 = std::max(0, std::min(H, bh * (int(double(float(sy2) / rh) + 0.5) / bh + 1)));
    }
    // Never mark past the frame: the encoders read only inside it.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, W);
    y2 = std::min(y2, H);
    if (x2 <= x1 || y2 <= y1) return std::nullopt;
    return FrameBox{x1, y1, x2, y2};
}

}  // namespace zev::server
