// A click monitor for tests: presses are handed in by the test.
#pragma once

#include <mutex>

#include "platform/click_monitor.h"

namespace zev::platform {

class MemoryClickMonitor final : public ClickMonitor {
public:
    bool start(Handler handler) override;
    void stop() override;

    // Makes start() fail (a desktop whose presses cannot be watched).
    void setAvailable(bool on);
    bool running() const;
    // A press, delivered on the calling thread; false when not running.
    bool click(const Click& c);

private:
    mutable std::mutex m_;
    bool available_ = true;
    Handler handler_;
};

}  // namespace zev::platform
