#include "Server/capture_side.h"

#include "Server/rfb_log.h"
#include "platform/cursor_source.h"

namespace zev::server {

void CaptureLoop::setWindowCapture(bool on) {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    selection_.isWindowCapture = on;
}

void CaptureLoop::setAreaCapture(bool on) {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    selection_.isVideoCapture = on;
}

void CaptureLoop::setCaptureRange(const CaptureRect& area) {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    selection_.CaptureRange = area;
}

void CaptureLoop::setCaptureRangeWin(const CaptureRect& window) {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    selection_.CaptureRange_Win = window;
}

void CaptureLoop::setRegisteredWindow(int pid, uint32_t windowId, const std::string& title) {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    picked_.registerWinPID = pid;
    picked_.regW = windowId;
    picked_.title = title.substr(0, 1023);
}

CaptureSelection CaptureLoop::selection() {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    return selection_;
}

RegisteredWindow CaptureLoop::registeredWindow() {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    return picked_;
}

void CaptureLoop::setWindowOutlineHooks(WindowOutlineHooks hooks) {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    hooks_ = std::move(hooks);
}

WindowOutlineHooks CaptureLoop::windowOutlineHooks() {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    return hooks_;
}

void CaptureLoop::frameConsumed(uint64_t sequence) {
    {
        std::lock_guard<std::mutex> lock(frame_.consumedMutex);
        if (sequence > frame_.consumed) frame_.consumed = sequence;
    }
    frame_.consumedSignal.notify_all();
}

void CaptureLoop::wake() {
    std::shared_ptr<platform::ScreenDamage> damage;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        woken_ = true;
        damage = damage_;
    }
    wakeSignal_.notify_all();
    if (damage) damage->wake();
}

void CaptureLoop::requestRenewal() {
    renewRequested_ = true;
    wake();
}

void CaptureLoop::watchDamage(std::shared_ptr<platform::ScreenDamage> damage) {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    damage_ = std::move(damage);
    woken_ = false;
}

platform::ScreenChanges CaptureLoop::waitForChanges(const std::shared_ptr<platform::ScreenDamage>& damage, int ms) {
    if (damage) return damage->take(ms);
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
    woken_ = false;
    return {};
}

std::optional<platform::PixelPoint> CaptureLoop::updatePointer(platform::LogSink& log,
                                                               const std::shared_ptr<platform::CursorSource>& source) {
    if (source == nullptr) return std::nullopt;
    const auto state = source->state();
    if (!state) {
        rfbLog(log, "Error obtaining cursor location\n");
        return std::nullopt;
    }
    if (lastCursorSource_.expired() || lastCursorSource_.lock() != source) {
        // Another service counts its serials afresh: drop the image of the old one.
        cursor_.forgetImage(~state->serial);
        lastCursorSource_ = source;
    }
    cursor_.rfbIsCursorChange(state->location.x, state->location.y, state->serial);
    if (cursor_.needsImage()) {
        if (const auto image = source->image()) {
            cursor_.loadCurrentCursorData(image->pixels, image->width, image->height, image->hotspot.x,
                                          image->hotspot.y, state->serial);
        } else {
            rfbLog(log, "Error obtaining cursor data - cursor not sent\n");
            cursor_.forgetImage(state->serial);
        }
    }
    return state->location;
}

}  // namespace zev::server
