// In-memory stop-the-video notifier for tests: the test posts the request.
#pragma once

#include "platform/http_stop_notifier.h"

namespace zev::platform {

class MemoryHttpStopNotifier : public HttpStopNotifier {
public:
    bool start(Stop stop) override {
        stop_ = std::move(stop);
        started = true;
        return true;
    }
    // Delivers one request as another process would (false when not started).
    bool post() {
        if (!stop_) return false;
        stop_();
        return true;
    }

    bool started = false;

private:
    Stop stop_;
};

}  // namespace zev::platform
