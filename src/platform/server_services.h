// Everything the screen server works with on the desktop, handed to it when
// it is built: what it captures, where remote input goes, and the power
// service that keeps the machine awake while it presents.
#pragma once

#include <memory>

#include "platform/capture_services.h"
#include "platform/input_injector.h"
#include "platform/power.h"

namespace zev::platform {

struct ServerServices {
    CaptureServices capture;
    std::shared_ptr<InputInjector> injector;  // null: remote input is dropped
    std::shared_ptr<PowerService> power;      // null: sleep and dimming are left alone
};

}  // namespace zev::platform
