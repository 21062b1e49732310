#include "platform/memory/memory_sleep_notifier.h"

namespace zev::platform {

bool MemorySleepNotifier::start(WillSleep willSleep) {
    if (!available) return false;
    willSleep_ = std::move(willSleep);
    started = true;
    return true;
}

bool MemorySleepNotifier::fireWillSleep() {
    if (!started || !willSleep_) return false;
    willSleep_();
    return true;
}

}  // namespace zev::platform
