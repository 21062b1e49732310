#include "platform/memory/memory_window_list.h"

namespace zev::platform {

std::vector<WindowInfo> MemoryWindowList::onScreenWindows() {
    std::lock_guard lock(mutex_);
    return windows_;
}

int MemoryWindowList::activeWindowPid() {
    std::lock_guard lock(mutex_);
    return activePid_;
}

void MemoryWindowList::setWindows(std::vector<WindowInfo> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

void MemoryWindowList::setActivePid(int pid) {
    std::lock_guard lock(mutex_);
    activePid_ = pid;
}

}  // namespace zev::platform
