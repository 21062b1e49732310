// Tight (encoding 7) on the output thread: the glue between the update being
// built for the first viewer and the pure encoder of tight_encoder.h, and the
// presentation quality it encodes at.
#pragma once

#include <atomic>

namespace zev::server {

struct rfbClientRec;

// JPEG quality of the Tight encoder: 100 presenting, 55 video, or the custom
// slider's value times 5. Read once per rectangle by the output thread.
inline std::atomic<int> QualityValue{100};

// Appends one Tight rectangle (or several bands of it) of the published frame
// to the viewer's update, counting the extra bands in the update's header.
// 1 on success; 0 when the update must be abandoned.
int rfbSendRectEncodingTight(rfbClientRec* viewer, int x, int y, int w, int h);

class TightEncoderState;
// The viewer's Tight encoder state, created on first use. Caller holds the
// viewer's updateLock, or no Tight rectangle can be under way for it yet.
TightEncoderState& rfbTightEncoderState(rfbClientRec* viewer);

// Installs Tight as the encoder of encoding 7 (idempotent).
void rfbInstallTightEncoder();

}  // namespace zev::server
