// Puts the Tight, RRE, CoRRE and Zlib encoders behind their encoding numbers.
#pragma once

namespace zev::server {

class rfbClientRec;
class TightEncoderState;

// Installs Tight as the encoder of encoding 7 (idempotent).
struct ServerState;
void rfbInstallTightEncoder(ServerState& s);

// The viewer's Tight encoder state, created on first use. Caller holds the
// viewer's updateLock, or no Tight rectangle can be under way for it yet.
TightEncoderState& rfbTightEncoderState(rfbClientRec* viewer);

// Installs RRE (2), CoRRE (4) and Zlib (6). Each call installs them anew, so
// records make fresh encoders: call it before viewers connect.
void rfbInstallRreZlibEncoders(ServerState& s);

}  // namespace zev::server
