// The run's output thread and the FramebufferUpdate path: one update is
// encoded once, with the first viewer's encoding and format, and the same
// bytes go to every viewer past its handshake. Raw, NewFBSize and LastRect
// live here; the other encoders plug into the dispatch.
#pragma once

#include <pixman.h>

#include <cstdint>

namespace zev::server {

struct rfbClientRec;

// The output thread body: waits for the first published frame, then sends
// the first viewer's pending region as updates until the run's viewers are gone.
void clientOutput(rfbClientRec* firstViewer);

// Builds one FramebufferUpdate of `region` with the viewer's encoding and
// writes it to every viewer. 1 when all of it was written, 0 when an encoder
// failed (the update was abandoned). Caller holds the viewer's updateLock.
int rfbSendFramebufferUpdate(rfbClientRec* viewer, const pixman_region16_t* region);

// Appends one Raw rectangle (pixels in the viewer's format), flushing the
// buffer as it fills. 1, or 0 when the rectangle cannot be sent.
int rfbSendRectEncodingRaw(rfbClientRec* viewer, int x, int y, int w, int h);
// Appends the NewFBSize rectangle of the frame size (by the viewer's scale),
// waits 50 ms and writes the buffer to every viewer. The caller has put the
// update header (one rectangle) in the buffer and holds the geometry mutex.
int rfbSendScreenUpdateEncoding(rfbClientRec* viewer);
// Appends a LastRect marker. 1, or 0 on failure.
int rfbSendLastRectMarker(rfbClientRec* viewer);

// An encoder: appends rectangle (x, y, w, h) to the viewer's update buffer
// (flushing as it needs); 1 on success, 0 abandons the update.
using RectEncoder = int (*)(rfbClientRec* viewer, int x, int y, int w, int h);
// How many rectangles an encoder announces for one w x h rectangle.
using RectCounter = long (*)(const rfbClientRec* viewer, int w, int h);
// Installs the encoder of an encoding number (0 to 16); null removes it. An
// encoding without an encoder is sent as Raw.
void rfbSetRectEncoder(int encoding, RectEncoder encode, RectCounter count);

}  // namespace zev::server
