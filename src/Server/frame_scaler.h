// Uniform scaling of the captured picture into the output frame with black
// bars (libyuv, bilinear), and the reused working frame it is built in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Server/geometry.h"
#include "Server/image_view.h"

namespace zev::server {

// Scales capture (g.captureWidth x g.captureHeight) into g.picture of frame
// (g.frameWidth x g.frameHeight) and paints the rest of frame black. Either
// view may be top-down or bottom-up. False, with frame untouched, when a
// view's size does not match the geometry.
bool scaleIntoFrame(const ImageView& capture, const ImageView& frame, const OutputGeometry& g);

// Stretches the whole of src over the whole of dst (the frozen picture of a
// pause when the output frame changed). False when a view is empty.
bool stretchFrame(const ImageView& src, const ImageView& dst);

// Reverses the row order of a rows x rowPixels picture in place (the desktop
// snapshot turns its bottom-up read into top-down rows).
void flipImageData(int rowPixels, int rows, int bytesPerPixel, uint8_t* buffer);

// The capture thread's working frame: width x height x 4 bytes, rows top-down
// like the published frame; reallocated (black) only when the size changes.
class FrameScaler {
public:
    // Makes the working frame width x height (black when it changes size) and
    // returns its bytes.
    uint8_t* frame(int width, int height);
    // The working frame as a picture view.
    ImageView view() { return topDownView(buffer_.data(), width_, height_); }
    // Exchanges the working frame's bytes with `other` (publishing without a
    // copy). The next frame() refits what it got back to the frame's size.
    void exchange(std::vector<uint8_t>& other) { buffer_.swap(other); }
    size_t frameSize() const { return buffer_.size(); }
    int width() const { return width_; }
    int height() const { return height_; }

    // Scales capture into the working frame, sized to g's frame first.
    bool scale(const ImageView& capture, const OutputGeometry& g);

private:
    std::vector<uint8_t> buffer_;
    int width_ = 0, height_ = 0;
};

}  // namespace zev::server
