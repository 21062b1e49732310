// Power service on Linux: a logind "sleep:idle" inhibitor over D-Bus keeps the
// system awake; the X screen saver and DPMS wake the display.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/power.h"

struct xcb_connection_t;

namespace zev::platform {

class X11Connection;

class LinuxPowerService : public PowerService {
public:
    // `display` for the X side ("" = $DISPLAY); no X server only disables the wake.
    explicit LinuxPowerService(const std::string& display = "");
    ~LinuxPowerService() override;

    bool inhibitSleep() override;
    bool releaseSleep() override;
    bool wakeDisplay() override;
    bool reportActivity() override;

private:
    bool takeInhibitorLocked();

    std::mutex mutex_;
    bool wanted_ = false;  // between inhibitSleep and releaseSleep
    int inhibitFd_ = -1;   // logind drops the lock when this descriptor is closed
    std::unique_ptr<X11Connection> x_;
    xcb_connection_t* conn_ = nullptr;  // x_'s, while usable
    bool dpms_ = false;
};

}  // namespace zev::platform
