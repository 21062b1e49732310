// The capture thread: reads the captured area of the screen, paints the
// pointer, scales the picture into the output frame with black bars, applies
// pause and blank, publishes the frame and marks it for the output thread.
// Frames are stored top-down from the screen read to the encoders, and the
// working frame is published by exchanging buffers: the picture is copied once,
// from the screen into the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Server/cursor_overlay.h"
#include "Server/frame_scaler.h"
#include "Server/geometry.h"
#include "Server/screen_geometry.h"
#include "platform/capture_services.h"

namespace zev::server {

class rfbClientRec;
struct ServerState;

// One capture pipeline, a run's: its buffers are kept between cycles and
// reallocated only when a size changes, so a steady cycle allocates nothing.
// The frozen picture of a pause is its own, freed with it at the run's end.
class ScreenCapture {
public:
    // A pipeline reading through s's capture services into s's frame source.
    explicit ScreenCapture(ServerState& s);

    // Builds the next frame in the working frame: reads `area` (display
    // pixels, top-left origin, the size of geo.g's capture) with the pointer
    // when it lies inside (or always for a whole-display capture), scales it,
    // and substitutes the frozen or black picture while paused or blanked
    // (pauseBuf holds the frozen picture). False when nothing could be read.
    bool buildFrame(const CaptureGeometry& geo, const CaptureArea& area);
    // Makes the working frame the published frame by exchanging their bytes
    // (size and bytes together under handUpdateMutex) and counts it; the
    // working frame then holds an older picture until the next buildFrame.
    void publish();
    // Counts the published frame again (the last picture sent once more).
    void republish();
    // True when the working frame differs from the published frame.
    bool differsFromPublished();
    // Blackens the working frame at its current size (the present buttons'
    // renewal of the capture buffer).
    void renewWorkingFrame();
    // The working frame (rows top-down).
    ImageView workingFrame() { return scaler_.view(); }

private:
    // Waits until no encoder reads a frame in place: the working frame may be
    // the one they were lent.
    void waitForReaders();
    // Reads area into picture and paints the pointer into it when asked.
    bool readArea(const CaptureGeometry& geo, const CaptureArea& area, const ImageView& picture, bool pointer);

    ServerState& s_;
    const platform::CaptureServices& services_;
    std::vector<uint8_t> capture_;  // the unscaled read, top-down
    FrameScaler scaler_;            // back_TempBuf: the working frame
    std::vector<uint8_t> stretch_;  // a frozen picture rescaled to a new frame size
    bool initPause_ = true, initBlank_ = true;
    // The frozen picture (the frame when the pause began, rows top-down) and
    // the frame size it has.
    std::vector<uint8_t> pauseBuf;
    int pauseBufSize = 0;
    int w_org_ = 0, h_org_ = 0;
};

// The capture thread body of s's runs.
void captureThreadBody(ServerState& s, rfbClientRec* firstViewer);
// That body bound to s (installed with setRunThreadBodies).
std::function<void(rfbClientRec*)> captureThreadFor(ServerState& s);

// The desktop snapshot: reads `area` of the main display (top-left origin,
// clipped to the display) into out, top-down, width x height x 4 bytes, with
// the pointer painted when addMouse is set and it lies inside. Pause and
// blank do not apply (they concern the viewers' frames). Returns the part
// read (empty when nothing could be read).
FrameRect readDesktopSnapshot(ServerState& s, const FrameRect& area, bool addMouse, std::vector<uint8_t>& out);

}  // namespace zev::server
