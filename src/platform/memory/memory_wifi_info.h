// In-memory Wi-Fi facts for tests: the test sets what read() returns, and
// may hold read() until it lets it go (a slow service).
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/wifi_info.h"

namespace zev::platform {

class MemoryWifiInfo : public WifiInfo {
public:
    WifiFacts read() override;

    void setFacts(WifiFacts facts);
    // Connected to `ssid` at `levelDbm` and `rateMbps`.
    void setConnected(std::string ssid, int levelDbm, double rateMbps);
    // read() waits until release().
    void hold();
    void release();
    int reads() const;
    // Waits until a read() is waiting in hold(), up to `ms`.
    bool waitUntilHeld(int ms);

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    WifiFacts facts_;
    bool hold_ = false;
    int waiting_ = 0;
    int reads_ = 0;
};

}  // namespace zev::platform
