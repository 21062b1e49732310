#include "platform/linux/linux_services.h"

#include <memory>

#include "platform/linux/linux_power.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/system_log.h"

namespace zev::platform {

void installLinuxServices(const std::string& display) {
    auto injector = std::make_shared<X11InputInjector>(display);
    if (injector->ok())
        setInputInjector(injector);
    else
        systemLog("remote input disabled: no X server with XTEST");
    // The power service works in parts (no logind, or no X server): keep it.
    setPowerService(std::make_shared<LinuxPowerService>(display));
}

}  // namespace zev::platform
