// Power service that records its calls, for tests.
#pragma once

#include <atomic>

#include "platform/power.h"

namespace zev::platform {

class MemoryPowerService : public PowerService {
public:
    bool inhibitSleep() override;
    bool releaseSleep() override;
    bool wakeDisplay() override;
    bool reportActivity() override;

    // When set, every call fails (a missing power service).
    std::atomic<bool> failing{false};
    std::atomic<bool> sleepInhibited{false};
    std::atomic<int> inhibitCalls{0}, releaseCalls{0}, wakeCalls{0}, activityCalls{0};
};

}  // namespace zev::platform
