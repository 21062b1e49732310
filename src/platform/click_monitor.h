// Sees the mouse-button presses made anywhere on the desktop (in other
// applications' windows too) without taking them from their windows.
#pragma once

#include <cstdlib>
#include <functional>

#include "platform/pixel_rect.h"

namespace zev::platform {

struct Click {
    int button = 0;       // 1 primary, 2 middle, 3 secondary, 4 and up wheel and extra buttons
    int clickCount = 1;   // 2 for the second press of a double click, ...
    PixelPoint position;  // the pointer in root coordinates (top-left origin)
    // The press landed on a window of this process (one the window manager may
    // not list, as a menu): it is ours to handle, never a pick.
    bool ownWindow = false;
};

class ClickMonitor {
public:
    using Handler = std::function<void(const Click&)>;
    virtual ~ClickMonitor() = default;

    // Starts calling `handler` on the UI thread for every press; false when
    // presses cannot be watched (nothing is called then).
    virtual bool start(Handler handler) = 0;
    // Stops; no call of the handler starts after it returns.
    virtual void stop() = 0;
};

// Counts clicks: a press of the same button within `intervalMs` of the
// previous one and near it continues a multiple click.
class ClickCounter {
public:
    explicit ClickCounter(int intervalMs) : intervalMs_(intervalMs) {}
    // The click count of a press of `button` at `p` at time `ms` (milliseconds).
    int press(int button, PixelPoint p, long long ms) {
        const bool again = button == button_ && ms - lastMs_ <= intervalMs_ && ms >= lastMs_ &&
                           std::abs(p.x - last_.x) <= kSlop && std::abs(p.y - last_.y) <= kSlop;
        count_ = again ? count_ + 1 : 1;
        button_ = button;
        last_ = p;
        lastMs_ = ms;
        return count_;
    }

private:
    static constexpr int kSlop = 4;  // pixels the pointer may move between the presses
    int intervalMs_;
    int button_ = 0;
    int count_ = 0;
    PixelPoint last_;
    long long lastMs_ = 0;
};

}  // namespace zev::platform
