// The mouse pointer painted into the captured picture: the read-back of the
// screen holds no pointer, so the capture (and the desktop snapshot) paint the
// current cursor image at the pointer's place before scaling. One object per
// process, shared by the capture thread and the snapshot; its state is under
// one lock. Pure: the cursor image and location come from the display service.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "Server/image_view.h"

namespace zev::server {

class CursorOverlay {
public:
    // Alpha above this is painted; at or below it the pixel is see-through.
    static constexpr int kAlphaThreshold = 96;
    // Largest cursor side accepted; a larger image is refused as corrupt.
    static constexpr int kMaxCursorSide = 1024;

    // Stores the pointer location (root coordinates, top-left origin) and the
    // display's cursor serial; true when the location or the serial changed.
    bool rfbIsCursorChange(int x, int y, uint32_t serial);

    // True when the serial last seen differs from the held image's, so the
    // caller should fetch the image and hand it to loadCurrentCursorData.
    bool needsImage() const;

    // Takes a cursor image: width x height pixels 0xAARRGGBB with straight
    // (not premultiplied) alpha, top row first, and its hot spot. Builds the
    // paint mask (alpha above the threshold) and blends translucent pixels
    // over white. A malformed image (bad size, too few pixels) clears the
    // image, as does a failed fetch (forgetImage).
    void loadCurrentCursorData(std::span<const uint32_t> argb, int width, int height, int hotX, int hotY,
                               uint32_t serial);

    // Drops the held image (the fetch failed); nothing is painted until the
    // next image arrives.
    void forgetImage(uint32_t serial);

    // True while an image is held.
    bool hasImage() const;

    // Paints the held image into picture, whose top-left pixel shows root
    // position (originX, originY): the hot spot lands on the pointer location.
    // Only pixels inside picture's width x height are written. The caller
    // leaves the pointer out while the presentation is paused or blanked.
    void paint(const ImageView& picture, int originX, int originY) const;

private:
    mutable std::mutex mutex_;
    int locX_ = 0, locY_ = 0;
    bool seenSerial_ = false;
    uint32_t lastCursorSeed_ = 0;  // serial last reported by the display
    bool imageSerialValid_ = false;
    uint32_t imageSerial_ = 0;  // serial of the held (or refused) image
    int width_ = 0, height_ = 0, hotX_ = 0, hotY_ = 0;
    std::vector<uint32_t> cursorData_;     // blended pixels, 0xAARRGGBB
    std::vector<uint8_t> cursorMaskData_;  // 1 bit a pixel, leftmost pixel in the top bit
    int maskRowBytes_ = 0;
};

}  // namespace zev::server
