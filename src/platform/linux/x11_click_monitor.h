// The desktop's button presses through XInput2 raw events on the root window:
// they reach us whichever window takes the press, which keeps it. Raw events
// carry no position: it is the pointer's as the X server reports it when the
// press is read, a few milliseconds later. Multiple clicks are counted with the
// desktop's double-click interval. Presses are handed to the UI thread.
#pragma once

#include <memory>
#include <string>

#include "platform/click_monitor.h"

namespace zev::platform {

class X11ClickMonitor final : public ClickMonitor {
public:
    // `displayName` as for X11Connection ("" = $DISPLAY); `doubleClickMs` the
    // desktop's double-click interval.
    explicit X11ClickMonitor(const std::string& displayName = "", int doubleClickMs = 400);
    ~X11ClickMonitor() override;

    bool start(Handler handler) override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zev::platform
