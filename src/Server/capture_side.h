// The values the capture side shares with the output side: the frame it
// publishes for the encoders and the main display's layout.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/pixel_rect.h"

namespace zev::server {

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

// The main display's area and layout.
struct MainDisplay {
    platform::PixelRect bounds;
    int bitsPerPixel = 32;
    int depth = 24;
    int samplesPerPixel = 3;
};

}  // namespace zev::server
