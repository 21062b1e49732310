#include "Server/capture_state.h"

#include "Server/server_state.h"

namespace zev::server {
namespace {

// The capture side's state, a member of the server's.
CaptureSide& side() { return srv().capture; }

}  // namespace

int setOutputResolution(int width, int height) {
    if (srv().output_width == width && srv().output_height == height) return 0;
    srv().output_width = width;
    srv().output_height = height;
    return 1;
}

void setResolutionChange(int flag) { srv().isResolutionChange = flag; }

void setWindowCapture(bool on) {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    side().selection.isWindowCapture = on;
}

void setAreaCapture(bool on) {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    side().selection.isVideoCapture = on;
}

void setCaptureRange(const CaptureRect& area) {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    side().selection.CaptureRange = area;
}

void setCaptureRangeWin(const CaptureRect& window) {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    side().selection.CaptureRange_Win = window;
}

void setRegisteredWindow(int pid, uint32_t windowId, const std::string& title) {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    side().picked.registerWinPID = pid;
    side().picked.regW = windowId;
    side().picked.title = title.substr(0, 1023);
}

CaptureSelection captureSelection() {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    return side().selection;
}

RegisteredWindow registeredWindow() {
    std::lock_guard<std::mutex> lock(side().selectionMutex);
    return side().picked;
}

void setWindowOutlineHooks(WindowOutlineHooks h) {
    std::lock_guard<std::mutex> lock(side().hooksMutex);
    side().hooks = std::move(h);
}

WindowOutlineHooks windowOutlineHooks() {
    std::lock_guard<std::mutex> lock(side().hooksMutex);
    return side().hooks;
}

PublishedFrame& publishedFrame() { return side().frame; }

void rfbFrameConsumed(uint64_t sequence) {
    PublishedFrame& f = publishedFrame();
    {
        std::lock_guard<std::mutex> lock(f.consumedMutex);
        if (sequence > f.consumed) f.consumed = sequence;
    }
    f.consumedSignal.notify_all();
}

}  // namespace zev::server
