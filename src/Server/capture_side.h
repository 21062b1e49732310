// The capture side of the screen server: the capture loop that owns what the
// session tells the capture thread, the frame it publishes for the encoders,
// its wake-up and the pointer state, behind the small interface the session,
// the output side and the capture thread use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Server/cursor_overlay.h"
#include "Server/geometry.h"
#include "platform/log_sink.h"
#include "platform/pixel_rect.h"
#include "platform/screen_damage.h"

namespace zev::platform {
class CursorSource;
class DisplayModes;
class ScreenReader;
}  // namespace zev::platform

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
};

// The main display's area and layout.
struct MainDisplay {
    platform::PixelRect bounds;
    int bitsPerPixel = 32;
    int depth = 24;
    int samplesPerPixel = 3;
};

// The capture loop's state for the life of its server; the capture thread of
// each run works on it (capture_thread.h), the geometry rebuild writes the
// geometry in effect (screen_geometry.h).
class CaptureLoop {
public:
    // What the session tells the capture thread (any thread). Window capture
    // wins over area capture; with neither the whole display is captured.
    // Rectangles have the origin at the bottom left of the display.
    void setWindowCapture(bool on);
    void setAreaCapture(bool on);
    // The area rectangle (GetCaptureRange of the area frame).
    void setCaptureRange(const CaptureRect& area);
    // The followed window's rectangle (rewritten by the capture thread each cycle).
    void setCaptureRangeWin(const CaptureRect& window);
    // The picked window's identity: owner's process id, window id and title
    // (at most 1023 bytes are kept).
    void setRegisteredWindow(int pid, uint32_t windowId, const std::string& title);
    CaptureSelection selection();
    RegisteredWindow registeredWindow();
    // The outline around a followed window.
    void setWindowOutlineHooks(WindowOutlineHooks hooks);
    WindowOutlineHooks windowOutlineHooks();

    // The frame source the output side reads.
    PublishedFrame& frame() { return frame_; }
    // The output thread finished sending frames up to `sequence`.
    void frameConsumed(uint64_t sequence);
    // Wakes the capture thread's wait for screen changes: the output thread
    // has sent a picture, or something it looks at each cycle changed.
    void wake();
    // Has the capture thread blacken its working frame before its next cycle.
    void requestRenewal();

    // The capture thread's own: the damage reports its waits use (null: none),
    // set when a run starts and cleared when it ends.
    void watchDamage(std::shared_ptr<platform::ScreenDamage> damage);
    // Waits up to ms for the changes of the screen or for a wake-up.
    platform::ScreenChanges waitForChanges(const std::shared_ptr<platform::ScreenDamage>& damage, int ms);
    // True once after requestRenewal.
    bool takeRenewal() { return renewRequested_.exchange(false); }
    // Brings the pointer state up to date from `source` and returns the
    // pointer's location (root coordinates), or none when it is unknown;
    // a failed read is written to `log`. Caller holds the services mutex: the state and its service are used as one.
    std::optional<platform::PixelPoint> updatePointer(platform::LogSink& log,
                                                      const std::shared_ptr<platform::CursorSource>& source);
    // The pointer state shared by the capture thread and the desktop snapshot.
    CursorOverlay& cursor() { return cursor_; }

    // The geometry in effect, written with rfbScreen under resolutionMutex.
    OutputGeometry currentGeometry;
    MainDisplay currentDisplay;
    bool currentHaveScreen = false;
    // The main display as the per-cycle check last asked it (guarded by the services mutex).
    struct DisplayCache {
        MainDisplay cached;
        bool valid = false;
        platform::PixelRect cachedRoot;
        std::weak_ptr<platform::ScreenReader> cachedScreen;
        std::weak_ptr<platform::DisplayModes> cachedModes;
        std::chrono::steady_clock::time_point cachedAt;
    } displayCache;

private:
    std::mutex selectionMutex_;  // guards selection_ and picked_
    CaptureSelection selection_;
    RegisteredWindow picked_;
    std::mutex hooksMutex_;
    WindowOutlineHooks hooks_;
    PublishedFrame frame_;
    CursorOverlay cursor_;
    // The pointer service the held cursor image came from (guarded by the services mutex).
    std::weak_ptr<platform::CursorSource> lastCursorSource_;
    std::mutex wakeMutex_;
    std::condition_variable wakeSignal_;
    bool woken_ = false;
    std::shared_ptr<platform::ScreenDamage> damage_;  // the running capture's, or null
    std::atomic<bool> renewRequested_{false};
};

}  // namespace zev::server
