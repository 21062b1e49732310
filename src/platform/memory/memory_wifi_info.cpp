#include "platform/memory/memory_wifi_info.h"

#include <chrono>

namespace zev::platform {

WifiFacts MemoryWifiInfo::read() {
    std::unique_lock l(m_);
    ++reads_;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [this] { return !hold_; });
    --waiting_;
    return facts_;
}

void MemoryWifiInfo::setFacts(WifiFacts facts) {
    std::lock_guard l(m_);
    facts_ = std::move(facts);
}

void MemoryWifiInfo::setConnected(std::string ssid, int levelDbm, double rateMbps) {
    WifiFacts f;
    f.radio = WifiFacts::Radio::On;
    f.ssid = std::move(ssid);
    f.levelDbm = levelDbm;
    f.rateMbps = rateMbps;
    setFacts(std::move(f));
}

void MemoryWifiInfo::hold() {
    std::lock_guard l(m_);
    hold_ = true;
}

void MemoryWifiInfo::release() {
    std::lock_guard l(m_);
    hold_ = false;
    cv_.notify_all();
}

int MemoryWifiInfo::reads() const {
    std::lock_guard l(m_);
    return reads_;
}

bool MemoryWifiInfo::waitUntilHeld(int ms) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return hold_ && waiting_ > 0; });
}

}  // namespace zev::platform
