// A view of a 4-byte-a-pixel picture (blue, green, red, unused byte) whose
// rows may be stored top-down or bottom-up: `top` is the first byte of the
// picture's top row and `stride` the step from one row to the one below it,
// negative for a bottom-up buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zev::server {

struct ImageView {
    uint8_t* top = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;

    // Address of pixel (x, y), y counted from the top of the picture.
    uint8_t* pixel(int x, int y) const { return top + y * stride + ptrdiff_t(x) * 4; }
};

// View of a tightly packed width x height buffer whose rows run top-down.
inline ImageView topDownView(uint8_t* data, int width, int height) {
    return {data, ptrdiff_t(width) * 4, width, height};
}

// View of a tightly packed width x height buffer whose rows run bottom-up
// (as some pixel sources store them; the published frame runs top-down): its
// top row is the buffer's last row.
inline ImageView bottomUpView(uint8_t* data, int width, int height) {
    const ptrdiff_t rowBytes = ptrdiff_t(width) * 4;
    return {height > 0 ? data + (height - 1) * rowBytes : data, -rowBytes, width, height};
}

}  // namespace zev::server
