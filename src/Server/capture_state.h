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

#include "Server/geometry.h"

namespace zev::server {

// Stores the output frame; 0 when it already had that size, else 1.
int setOutputResolution(int width, int height);
// Raises (1) or clears (0) the geometry-change flag.
void setResolutionChange(int flag);

// The capture selection: window capture wins over area capture; with neither
// the whole display is captured. Rectangles have the origin at the bottom
// left of the display. Every change is announced with setResolutionChange(1).
void setWindowCapture(bool on);
void setAreaCapture(bool on);
// The area rectangle (GetCaptureRange of the area frame).
void setCaptureRange(const CaptureRect& area);
// The followed window's rectangle (rewritten by the capture thread each cycle).
void setCaptureRangeWin(const CaptureRect& window);
// The picked window's identity: owner's process id, window id and title
// (at most 1023 bytes are kept).
void setRegisteredWindow(int pid, uint32_t windowId, const std::string& title);
// The whole selection as it is now.
CaptureSelection captureSelection();
// The picked window's identity.
RegisteredWindow registeredWindow();

// The outline around a followed window.
void setWindowOutlineHooks(WindowOutlineHooks hooks);
WindowOutlineHooks windowOutlineHooks();

// The frame source: the published frame, the capture thread's last finished picture, rows
// top-down, 4 bytes a pixel in the frame format (rfbFrameFormat). Size and bytes change together
// under handUpdateMutex. The capture thread publishes by exchanging its working frame with
// main_buff (no copy); an update's encoders read main_buff in place under a FrameLease, and the
// capture thread writes into or frees the bytes it took back only once no lease is held.
struct PublishedFrame {
    std::mutex handUpdateMutex;
    std::vector<uint8_t> main_buff;
    size_t main_size = 0;  // main_buff's size; 0 when there is no frame
    int width = 0, height = 0;
    int readers = 0;  // leases held (under handUpdateMutex)
    std::condition_variable readersGone;
    // Frames published and frames the output thread finished sending; the
    // capture thread publishes the next frame only once the last one is sent.
    std::atomic<uint64_t> published{0};
    std::atomic<uint64_t> consumed{0};
    // Geometry rebuilds the capture thread published (the new size is
    // rfbScreen's; the frame above turns black at that size until a frame of
    // it is captured). The output side tells the viewers of each (NewFBSize).
    // Raised under resolutionMutex and the first viewer's updateLock.
    std::atomic<uint64_t> sizeSerial{0};
    std::mutex consumedMutex;
    std::condition_variable consumedSignal;
    // The frozen picture of a pause (the frame when the pause began, rows
    // top-down), kept by the capture thread alone and freed at a run's end.
    std::vector<uint8_t> pauseBuf;
    int pauseBufSize = 0;
};
PublishedFrame& publishedFrame();
// The output thread finished sending frames up to `sequence`.
void rfbFrameConsumed(uint64_t sequence);

}  // namespace zev::server
