// The sleep notifier over logind on the system D-Bus: a "delay" inhibitor
// held while the program runs, and the PrepareForSleep signal.
#pragma once

#include <memory>

#include "platform/sleep_notifier.h"

namespace zev::platform {

// Creates the logind notifier; create and use it on the main (Qt) thread.
std::unique_ptr<SleepNotifier> makeLogindSleepNotifier();

}  // namespace zev::platform
