#include "Server/capture_state.h"

#include "Server/server_state.h"

namespace zev::server {
namespace {

// Read by the capture thread, which may outlive main(): never destroyed.
std::mutex& selectionMutex = *new std::mutex;
CaptureSelection& selection = *new CaptureSelection;
RegisteredWindow& picked = *new RegisteredWindow;
std::mutex& hooksMutex = *new std::mutex;
WindowOutlineHooks& hooks = *new WindowOutlineHooks;

}  // namespace

int setOutputResolution(int width, int height) {
    if (srv().output_width == width && srv().output_height == height) return 0;
    srv().output_width = width;
    srv().output_height = height;
    return 1;
}

void setResolutionChange(int flag) {
    srv().isResolutionChange = flag;
}

void setWindowCapture(bool on) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    selection.isWindowCapture = on;
}

void setAreaCapture(bool on) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    selection.isVideoCapture = on;
}

void setCaptureRange(const CaptureRect& area) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    selection.CaptureRange = area;
}

void setCaptureRangeWin(const CaptureRect& window) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    selection.CaptureRange_Win = window;
}

void setRegisteredWindow(int pid, uint32_t windowId, const std::string& title) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    picked.registerWinPID = pid;
    picked.regW = windowId;
    picked.registerWindTital = title.substr(0, 1023);
}

CaptureSelection captureSelection() {
    std::lock_guard<std::mutex> lock(selectionMutex);
    return selection;
}

RegisteredWindow registeredWindow() {
    std::lock_guard<std::mutex> lock(selectionMutex);
    return picked;
}

void setWindowOutlineHooks(WindowOutlineHooks h) {
    std::lock_guard<std::mutex> lock(hooksMutex);
    hooks = std::move(h);
}

WindowOutlineHooks windowOutlineHooks() {
    std::lock_guard<std::mutex> lock(hooksMutex);
    return hooks;
}

PublishedFrame& publishedFrame() {
    // Never destroyed: a capture or output thread may outlive static destruction.
    static PublishedFrame& frame = *new PublishedFrame;
    return frame;
}

void rfbFrameConsumed(uint64_t sequence) {
    PublishedFrame& f = publishedFrame();
    {
        std::lock_guard<std::mutex> lock(f.consumedMutex);
        if (sequence > f.consumed) f.consumed = sequence;
    }
    f.consumedSignal.notify_all();
}

}  // namespace zev::server
