// In-memory window list that tests fill.
#pragma once

#include <mutex>

#include "platform/window_list.h"

namespace zev::platform {

class MemoryWindowList final : public WindowList {
public:
    MemoryWindowList() = default;

    std::vector<WindowInfo> onScreenWindows() override;
    int activeWindowPid() override;

    // Replaces the on-screen windows (front to back).
    void setWindows(std::vector<WindowInfo> windows);
    // Sets the owner of the active window (0: none).
    void setActivePid(int pid);

private:
    std::mutex mutex_;
    std::vector<WindowInfo> windows_;
    int activePid_ = 0;
};

}  // namespace zev::platform
