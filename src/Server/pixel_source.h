// The pixel source of the encoders: any rectangle of the published frame,
// top row first, in the viewer's pixel format (or the frame's own, for JPEG).
#pragma once

#include <cstdint>

#include "Server/encoder.h"
#include "Server/pixel_format.h"

namespace zev::server {

struct rfbClientRec;

// The published frame's pixel format: 4 bytes a pixel, 8 bits a colour, red
// in bits 16-23, green 8-15, blue 0-7, in host byte order.
PixelFormat rfbFrameFormat();

// The viewer's pixelReader: writes the rectangle (x, y, width, height) of the
// published frame into dst in the viewer's format (translation.rectBytes
// bytes). False with dst black when there is no frame or a geometry change
// holds myReadPixelMutex (only tried, never waited for: the change waits for
// the viewer's updateLock). False with dst untouched when there is no viewer:
// its size is then unknown.
bool myReadPixels_new(rfbClientRec* viewer, uint8_t* dst, int x, int y, int width, int height);

// The rectangle in the frame's own 32-bit format, rows width * 4 bytes apart,
// black and false when there is no frame or a geometry change is under way.
bool rfbReadFramePixels(uint8_t* dst, int x, int y, int width, int height);

// Chooses the viewer's translation from the frame format into its format
// when that changed, and sets its pixelReader. A format that cannot be served
// closes the viewer. Caller holds the viewer's updateLock.
void rfbSetPixelReader(rfbClientRec* viewer);

// The pixel source of one viewer record, for the encoders.
class ViewerPixelSource : public PixelSource {
public:
    explicit ViewerPixelSource(rfbClientRec* viewer) : viewer_(viewer) {}
    bool readPixels(uint8_t* dst, int x, int y, int w, int h) override;
    bool readFramePixels(uint8_t* dst, int x, int y, int w, int h) override;
    const PixelTranslation* translation() const override;

private:
    rfbClientRec* viewer_;
};

}  // namespace zev::server
