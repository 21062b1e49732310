// In-memory screen changes that tests report by hand: drawn rectangles, a new
// cursor image, pointer moves; it may also play a display without damage
// reports.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/screen_damage.h"

namespace zev::platform {

class MemoryScreenDamage final : public ScreenDamage {
public:
    // tracks: whether drawing is reported (false: a display without it).
    explicit MemoryScreenDamage(bool tracks = true) : tracks_(tracks) {}

    bool tracksDamage() const override { return tracks_; }
    ScreenChanges take(int timeoutMs) override;
    void wake() override;

    // Reports a drawn rectangle (dropped when damage is not tracked).
    void damage(const PixelRect& rect);
    // Reports a new cursor image.
    void cursorChanged();
    // Moves the pointer (a change when the location differs).
    void setPointer(PixelPoint at);
    // Number of take() calls so far that returned without any change.
    int emptyTakes() const;
    // Number of take() calls so far.
    int takes() const;

private:
    bool pendingLocked() const;

    const bool tracks_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ScreenChanges pending_;
    std::optional<PixelPoint> pointer_;
    bool pointerMoved_ = false;
    bool woken_ = false;
    int takes_ = 0, emptyTakes_ = 0;
};

}  // namespace zev::platform
