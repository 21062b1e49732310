// The pixel source of the encoders: any rectangle of the published frame,
// top row first, in the viewer's pixel format.
#pragma once

#include <cstdint>

#include "Server/pixel_format.h"

namespace zev::server {

struct rfbClientRec;

// The published frame's pixel format: 4 bytes a pixel, 8 bits a colour, red
// in bits 16-23, green 8-15, blue 0-7, in host byte order.
PixelFormat rfbFrameFormat();

// The viewer's pixelReader: writes the rectangle (x, y, width, height) of the
// published frame into dst in the viewer's format (translation.rectBytes
// bytes). Black, and false, when there is no viewer or no frame; false with
// dst untouched while a geometry change holds the geometry mutex (only tried,
// never waited for: the change waits for the viewer's updateLock).
bool myReadPixels_new(rfbClientRec* viewer, uint8_t* dst, int x, int y, int width, int height);

// Chooses the viewer's translation from the frame format into its format
// when that changed, and sets its pixelReader. A format that cannot be served
// closes the viewer. Caller holds the viewer's updateLock.
void rfbSetPixelReader(rfbClientRec* viewer);

}  // namespace zev::server
