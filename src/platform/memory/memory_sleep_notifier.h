// In-memory sleep notifier for tests: the test fires the will-sleep event and
// reads back how long the sleep was held.
#pragma once

#include <vector>

#include "platform/sleep_notifier.h"

namespace zev::platform {

class MemorySleepNotifier : public SleepNotifier {
public:
    bool start(WillSleep willSleep) override;
    void releaseAfter(std::chrono::milliseconds hold) override { holds.push_back(hold); }

    // Delivers one will-sleep event as the system would (false when not started).
    bool fireWillSleep();

    bool available = true;  // false: behaves like a machine without the service
    bool started = false;
    std::vector<std::chrono::milliseconds> holds;  // every releaseAfter, in order

private:
    WillSleep willSleep_;
};

}  // namespace zev::platform
