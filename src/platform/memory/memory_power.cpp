#include "platform/memory/memory_power.h"

namespace zev::platform {

bool MemoryPowerService::inhibitSleep() {
    ++inhibitCalls;
    if (failing) return false;
    sleepInhibited = true;
    return true;
}

bool MemoryPowerService::releaseSleep() {
    ++releaseCalls;
    if (failing) return false;
    return sleepInhibited.exchange(false);
}

bool MemoryPowerService::wakeDisplay() {
    ++wakeCalls;
    return !failing;
}

bool MemoryPowerService::reportActivity() {
    ++activityCalls;
    return !failing;
}

}  // namespace zev::platform
