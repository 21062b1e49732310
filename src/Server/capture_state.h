// What the session tells the capture thread about the output frame: its size
// and the flag that the geometry is to be rebuilt. The capture selection and
// the published frame belong to the capture loop (capture_side.h).
#pragma once

namespace zev::server {

struct ServerState;

// Stores the output frame; 0 when it already had that size, else 1.
int setOutputResolution(ServerState& s, int width, int height);
// Raises (1) or clears (0) the geometry-change flag.
void setResolutionChange(ServerState& s, int flag);

}  // namespace zev::server
