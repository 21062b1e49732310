// Tells the program that the computer is about to sleep, and lets it hold the
// sleep back for a short while (logind's delay inhibitor on Linux).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zev::platform {

class SleepNotifier {
public:
    // Called on the main thread before each sleep.
    using WillSleep = std::function<void()>;

    virtual ~SleepNotifier() = default;
    // Takes the delay lock and starts watching; false when the service is unavailable.
    virtual bool start(WillSleep willSleep) = 0;
    // Lets the pending sleep go on once `hold` has passed (returns at once).
    virtual void releaseAfter(std::chrono::milliseconds hold) = 0;
};

}  // namespace zev::platform
