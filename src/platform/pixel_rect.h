// Whole-pixel rectangles and points in root-window coordinates (origin at the
// top left, y growing downwards), shared by the display services.
#pragma once

#include <algorithm>

namespace zev::platform {

struct PixelPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // True when the rectangle covers no pixel.
    bool empty() const { return width <= 0 || height <= 0; }
    // The part of this rectangle that also lies in `other` (empty when none).
    PixelRect intersected(const PixelRect& other) const {
        const int x1 = std::max(x, other.x);
        const int y1 = std::max(y, other.y);
        const int x2 = std::min(x + width, other.x + other.width);
        const int y2 = std::min(y + height, other.y + other.height);
        if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
        return {x1, y1, x2 - x1, y2 - y1};
    }
    // True when the point lies inside (left and top edges inclusive).
    bool contains(PixelPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace zev::platform
