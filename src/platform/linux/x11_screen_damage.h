// Screen changes of the X root window: DAMAGE reports the drawn parts (fetched
// through an XFixes region in one round trip, so every part drawn after a
// take is reported by a later one), XFixes cursor notify a new cursor image,
// QueryPointer where the pointer is. Without DAMAGE or XFixes drawing is not
// reported (tracksDamage() false). One thread calls take(); wake() is safe
// from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/screen_damage.h"

namespace zev::platform {

class X11ScreenDamage final : public ScreenDamage {
public:
    // Connects to `displayName` (":N"); empty means $DISPLAY.
    explicit X11ScreenDamage(const std::string& displayName = "");
    ~X11ScreenDamage() override;

    // True when the display could be opened.
    bool ok() const;

    bool tracksDamage() const override;
    ScreenChanges take(int timeoutMs) override;
    void wake() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zev::platform
