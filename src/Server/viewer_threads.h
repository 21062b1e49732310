// The threads that serve the viewers: one input thread per viewer; the first
// viewer of a run also starts the run's output and capture threads.
#pragma once

#include <functional>

#include "Server/server_state.h"

namespace zev::server {

class rfbClientRec;

// A run thread's body, given the first viewer's record. The capture body
// ends with rfbEndCapture(first) once stopCheckChangeRgn is set (a capture
// body that returns early without it has the run ended by the input thread).
// The output body ends by itself once the first viewer is closed and alone.
// (RunThreadBody: server_state.h.)
// Installs the output and capture thread bodies for the next runs (null: the
// stand-ins, which mark the whole frame once and send it black, Raw).
void setRunThreadBodies(ServerState& s, RunThreadBody output, RunThreadBody capture);

// The viewer's input thread body: handshake, messages, and its end.
void clientInput(rfbClientRec* viewer);

// Wakes run threads waiting for startOutput or stopCheckChangeRgn.
void rfbSignalRun(ServerState& s);
// Waits up to `ms` milliseconds for rfbSignalRun or until `done` holds.
void rfbWaitRun(ServerState& s, int ms, const std::function<bool()>& done);
// The capture side of a run's end: frees the first viewer's capture buffers,
// tears its record down, clears startOutput and then stopCheckChangeRgn.
void rfbEndCapture(rfbClientRec* first);
// Marks the whole output frame in the first viewer's pending region (stand-in frame source).
void rfbMarkWholeFrame(rfbClientRec* first);

}  // namespace zev::server
