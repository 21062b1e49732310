// Everything the screen server works with on the desktop, handed to it when
// it is built: what it captures, where remote input goes, the power service
// that keeps the machine awake while it presents, and where it logs.
#pragma once

#include <memory>

#include "platform/capture_services.h"
#include "platform/input_injector.h"
#include "platform/log_sink.h"
#include "platform/power.h"

namespace zev::platform {

struct ServerServices {
    CaptureServices capture;
    std::shared_ptr<InputInjector> injector;  // null: remote input is dropped
    std::shared_ptr<PowerService> power;      // null: sleep and dimming are left alone
    std::shared_ptr<LogSink> log;             // null: the process's log file
};

}  // namespace zev::platform
