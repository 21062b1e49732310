// Keeping the machine awake while the screen is presented. The screen server
// talks to this interface only; the logind/X11 backend lives in platform/linux,
// a recording one for tests in platform/memory.
#pragma once

#include <memory>

namespace zev::platform {

class PowerService {
public:
    virtual ~PowerService() = default;
    // Stops the system's automatic (idle) sleep until releaseSleep(); false on failure.
    virtual bool inhibitSleep() = 0;
    // Gives the automatic sleep back to the system; false when nothing was held.
    virtual bool releaseSleep() = 0;
    // Lights up a dimmed or blanked display and restarts its idle countdown.
    virtual bool wakeDisplay() = 0;
    // Tells the system the machine is in use (periodic, while a viewer is connected).
    virtual bool reportActivity() = 0;
};

}  // namespace zev::platform
