// The run's output thread and the FramebufferUpdate path: one update is
// encoded once, with the first viewer's encoding and format, and the same
// bytes go to every viewer past its handshake (an encoder with a stream the
// viewer mirrors, Zlib, encodes it for each viewer with that viewer's own). Raw, NewFBSize and LastRect
// live here; the encoders plug in through encoder.h.
#pragma once

#include <pixman.h>

#include <cstdint>

#include "Server/encoder.h"

namespace zev::server {

class rfbClientRec;
struct ServerState;

// The output thread body: waits for the first published frame, then sends
// the first viewer's pending region as updates until the run's viewers are gone.
void clientOutput(rfbClientRec* firstViewer);

// Builds one FramebufferUpdate of `region` with the viewer's encoding and
// writes it to every viewer. 1 when all of it was written, 0 when an encoder
// failed (the update was abandoned). Caller holds the viewer's updateLock.
int rfbSendFramebufferUpdate(rfbClientRec* viewer, const pixman_region16_t* region);

// Builds the one-rectangle update of the NewFBSize rectangle of the frame
// size (the size its rectangles have, whatever scale a viewer asked for) in
// the fan-out's buffer, waits 50 ms and writes it to the update's viewers.
// The caller has begun the update and holds the geometry mutex. 0 when the
// buffer has no room for it.
int rfbSendScreenUpdateEncoding(rfbClientRec* viewer);

// Installs the factory of the encoder of an encoding number (0 to 16); null
// removes it. An encoding without an encoder is sent as Raw. Records make
// their encoder anew after a change.
void rfbSetRectEncoder(ServerState& s, int encoding, EncoderFactory make);
// Installs it only when the encoding has no encoder yet (records keep theirs).
void rfbSetRectEncoderIfNone(ServerState& s, int encoding, EncoderFactory make);
// The viewer's own encoder for `encoding` (Raw when none is installed),
// made on first use. Caller holds the viewer's updateLock.
Encoder& rfbEncoderFor(rfbClientRec* viewer, int encoding);
// Encodes rectangle (x, y, w, h) with the viewer's encoder of `encoding` into
// the fan-out's update buffer, whose first 4 bytes hold the update's header
// when headerInBuffer. 1, or 0 when the update must be abandoned.
int rfbSendRect(rfbClientRec* viewer, int encoding, int x, int y, int w, int h, bool headerInBuffer);

}  // namespace zev::server
