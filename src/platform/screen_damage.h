// What changed on the screen: the parts drawn since the last look, a new
// cursor image, and where the pointer is. The capture reads the screen only
// when something changed, instead of reading it blindly.
#pragma once

#include <optional>
#include <vector>

#include "platform/pixel_rect.h"

namespace zev::platform {

// The changes gathered since the last take (root coordinates).
struct ScreenChanges {
    // Parts of the screen drawn since the last take.
    std::vector<PixelRect> damaged;
    // The cursor image changed.
    bool cursorChanged = false;
    // Where the pointer is now; none when the display cannot tell.
    std::optional<PixelPoint> pointer;
};

class ScreenDamage {
public:
    virtual ~ScreenDamage() = default;

    // True when drawing on the screen is reported in `damaged`; false when it
    // is not (the caller then has to compare what it reads).
    virtual bool tracksDamage() const = 0;
    // Returns the changes gathered so far; when there are none, waits first
    // for one of them, for wake(), or for timeoutMs to pass.
    virtual ScreenChanges take(int timeoutMs) = 0;
    // Makes a take() that waits (or the next one) return at once.
    virtual void wake() = 0;
};

}  // namespace zev::platform
