#include "platform/memory/memory_screen_damage.h"

#include <chrono>

namespace zev::platform {

bool MemoryScreenDamage::pendingLocked() const {
    return !pending_.damaged.empty() || pending_.cursorChanged || pointerMoved_;
}

ScreenChanges MemoryScreenDamage::take(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!pendingLocked() && !woken_ && timeoutMs > 0)
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pendingLocked() || woken_; });
    woken_ = false;
    ++takes_;
    if (!pendingLocked()) ++emptyTakes_;
    ScreenChanges out = std::move(pending_);
    pending_ = {};
    out.pointer = pointer_;
    pointerMoved_ = false;
    return out;
}

void MemoryScreenDamage::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void MemoryScreenDamage::damage(const PixelRect& rect) {
    if (!tracks_ || rect.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.damaged.push_back(rect);
    }
    changed_.notify_all();
}

void MemoryScreenDamage::cursorChanged() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.cursorChanged = true;
    }
    changed_.notify_all();
}

void MemoryScreenDamage::setPointer(PixelPoint at) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pointer_ && *pointer_ == at) return;
        pointer_ = at;
        pointerMoved_ = true;
    }
    changed_.notify_all();
}

int MemoryScreenDamage::emptyTakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return emptyTakes_;
}

int MemoryScreenDamage::takes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return takes_;
}

}  // namespace zev::platform
