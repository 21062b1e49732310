// The RFB protocol as served to each viewer: version, security, ClientInit
// and the viewer's messages.
#pragma once

namespace zev::server {

class rfbClientRec;

// Reads and handles the next unit from the viewer according to its protocol
// state. On any failure the viewer has been closed.
void rfbProcessClientMessage(rfbClientRec* viewer);
// Security bookkeeping (set-up); no attempts are counted.
void rfbAuthInit();
// Logs the viewer's pixel format and, for a colour-map viewer, sends the
// BGR233 map and switches it to BGR233Format. Caller holds updateLock.
// False when the viewer was closed.
bool rfbSetTranslateFunction(rfbClientRec* viewer);

}  // namespace zev::server
