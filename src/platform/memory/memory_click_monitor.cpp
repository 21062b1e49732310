#include "platform/memory/memory_click_monitor.h"

namespace zev::platform {

bool MemoryClickMonitor::start(Handler handler) {
    std::lock_guard l(m_);
    if (!available_) return false;
    handler_ = std::move(handler);
    return true;
}

void MemoryClickMonitor::stop() {
    std::lock_guard l(m_);
    handler_ = nullptr;
}

void MemoryClickMonitor::setAvailable(bool on) {
    std::lock_guard l(m_);
    available_ = on;
}

bool MemoryClickMonitor::running() const {
    std::lock_guard l(m_);
    return static_cast<bool>(handler_);
}

bool MemoryClickMonitor::click(const Click& c) {
    Handler h;
    {
        std::lock_guard l(m_);
        h = handler_;
    }
    if (!h) return false;
    h(c);
    return true;
}

}  // namespace zev::platform
