// What the session tells the capture thread (output frame, pause and blank,
// the capture selection with the followed window's identity) and the frame
// the capture thread publishes for the encoders. Written by the session's
// threads, read by the capture and output threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Server/capture_side.h"
#include "Server/geometry.h"

namespace zev::server {

struct CaptureSide;
struct ServerState;

// Stores the output frame; 0 when it already had that size, else 1.
int setOutputResolution(ServerState& s, int width, int height);
// Raises (1) or clears (0) the geometry-change flag.
void setResolutionChange(ServerState& s, int flag);

// The capture selection: window capture wins over area capture; with neither
// the whole display is captured. Rectangles have the origin at the bottom
// left of the display. Every change is announced with setResolutionChange(1).
void setWindowCapture(CaptureSide& c, bool on);
void setAreaCapture(CaptureSide& c, bool on);
// The area rectangle (GetCaptureRange of the area frame).
void setCaptureRange(CaptureSide& c, const CaptureRect& area);
// The followed window's rectangle (rewritten by the capture thread each cycle).
void setCaptureRangeWin(CaptureSide& c, const CaptureRect& window);
// The picked window's identity: owner's process id, window id and title
// (at most 1023 bytes are kept).
void setRegisteredWindow(CaptureSide& c, int pid, uint32_t windowId, const std::string& title);
// The whole selection as it is now.
CaptureSelection captureSelection(CaptureSide& c);
// The picked window's identity.
RegisteredWindow registeredWindow(CaptureSide& c);

// The outline around a followed window.
void setWindowOutlineHooks(CaptureSide& c, WindowOutlineHooks hooks);
WindowOutlineHooks windowOutlineHooks(CaptureSide& c);

// The frame source (capture_side.h).
PublishedFrame& publishedFrame(ServerState& s);
// The output thread finished sending frames up to `sequence`.
void rfbFrameConsumed(ServerState& s, uint64_t sequence);

}  // namespace zev::server
