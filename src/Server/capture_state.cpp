#include "Server/capture_state.h"

#include "Server/server_state.h"

namespace zev::server {

int setOutputResolution(ServerState& s, int width, int height) {
    if (s.output_width == width && s.output_height == height) return 0;
    s.output_width = width;
    s.output_height = height;
    return 1;
}

void setResolutionChange(ServerState& s, int flag) { s.isResolutionChange = flag; }

void setWindowCapture(CaptureSide& c, bool on) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    c.selection.isWindowCapture = on;
}

void setAreaCapture(CaptureSide& c, bool on) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    c.selection.isVideoCapture = on;
}

void setCaptureRange(CaptureSide& c, const CaptureRect& area) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    c.selection.CaptureRange = area;
}

void setCaptureRangeWin(CaptureSide& c, const CaptureRect& window) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    c.selection.CaptureRange_Win = window;
}

void setRegisteredWindow(CaptureSide& c, int pid, uint32_t windowId, const std::string& title) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    c.picked.registerWinPID = pid;
    c.picked.regW = windowId;
    c.picked.title = title.substr(0, 1023);
}

CaptureSelection captureSelection(CaptureSide& c) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    return c.selection;
}

RegisteredWindow registeredWindow(CaptureSide& c) {
    std::lock_guard<std::mutex> lock(c.selectionMutex);
    return c.picked;
}

void setWindowOutlineHooks(CaptureSide& c, WindowOutlineHooks h) {
    std::lock_guard<std::mutex> lock(c.hooksMutex);
    c.hooks = std::move(h);
}

WindowOutlineHooks windowOutlineHooks(CaptureSide& c) {
    std::lock_guard<std::mutex> lock(c.hooksMutex);
    return c.hooks;
}

PublishedFrame& publishedFrame(ServerState& s) { return s.capture.frame; }

void rfbFrameConsumed(ServerState& s, uint64_t sequence) {
    PublishedFrame& f = publishedFrame(s);
    {
        std::lock_guard<std::mutex> lock(f.consumedMutex);
        if (sequence > f.consumed) f.consumed = sequence;
    }
    f.consumedSignal.notify_all();
}

}  // namespace zev::server
