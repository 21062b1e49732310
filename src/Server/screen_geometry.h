// The screen server's live geometry: the captured area on the main display,
// the output frame and the scale between them, rebuilt when either changes
// (published for the output side, which sends the NewFBSize), and the marking
// of captured rectangles in the first viewer's pending region.
#pragma once

#include "Server/capture_side.h"
#include "Server/geometry.h"
#include "platform/capture_services.h"
#include "platform/pixel_rect.h"

namespace zev::server {

class rfbClientRec;
struct ServerState;

// What the capture thread needs of the geometry for one cycle.
struct CaptureGeometry {
    OutputGeometry g;             // capture size, frame size, scale, picture place
    platform::PixelRect display;  // the main display in root coordinates
    int bitsPerPixel = 32;        // the main display's
    bool haveScreen = false;      // false: no screen service, nothing to read
};

// The geometry in effect (read under the geometry mutex).
CaptureGeometry rfbCaptureGeometry(ServerState& s);

// Builds the whole geometry from the capture selection, the main display and
// the output frame. Caller holds the geometry mutex (resolutionMutex). False
// when the display's pixels are not true colour or a size is unusable.
bool rfbScreenInitLocked(ServerState& s);

// Once per capture cycle: follows the chosen window (placing its outline),
// decides whether the captured area or the output frame changed, and if so
// rebuilds the geometry and publishes the new size on the frame source (the
// output side tells the viewers and marks the whole new frame).
// captureChanged: the captured area's size changed. True when a rebuild was done.
bool CheckForScreenResolutionChange(ServerState& s, bool& captureChanged, rfbClientRec* firstViewer);

// Marks the output-frame area covered by the captured rectangle r (capture
// pixels, top-left origin) in the viewer's pending region and wakes its
// output thread.
void refreshCallback(const CaptureRect& r, rfbClientRec* viewer, const OutputGeometry& g);

// The current rectangle of the picked window on the main display (top-left
// origin), or kWindowGoneRect when it is not on screen.
CaptureRect GetWindowRange(ServerState& s);

// The main display's area and layout (capture_side.h) from the capture
// services (none when no screen service is installed). Caller holds
// the services mutex.
bool queryMainDisplay(const platform::CaptureServices& services, MainDisplay& out);

}  // namespace zev::server
