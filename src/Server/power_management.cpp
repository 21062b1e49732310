#include "Server/power_management.h"

#include <mutex>

#include "Server/server_state.h"
#include "platform/power.h"

namespace zev::server {

int rfbDimmingInit(ServerState& s) {
    PowerState& pm = s.power;
    std::lock_guard<std::mutex> lock(pm.dimming_mutex);
    if (pm.initialized) return 0;
    auto power = s.services.power;
    if (!power) return -1;
    if (s.rfbNoSleep) {
        if (!power->inhibitSleep()) return -1;
        pm.sleep_time_saved = true;
    }
    pm.initialized = true;
    return 0;
}

int rfbUndim(ServerState& s) {
    PowerState& pm = s.power;
    std::lock_guard<std::mutex> lock(pm.dimming_mutex);
    if (!pm.initialized) return -1;
    auto power = s.services.power;
    if (!power) return -1;
    if (!s.rfbNoDimming && !power->wakeDisplay()) return -1;
    return 0;
}

int rfbDimmingShutdown(ServerState& s) {
    PowerState& pm = s.power;
    std::lock_guard<std::mutex> lock(pm.dimming_mutex);
    if (!pm.initialized) return -1;
    if (pm.sleep_time_saved) {
        auto power = s.services.power;
        if (!power || !power->releaseSleep()) return -1;
        pm.sleep_time_saved = false;
    }
    pm.initialized = false;
    return 0;
}

std::shared_ptr<platform::PowerService> rfbActivityTarget(ServerState& s) {
    if (!s.rfbNoSleep || !s.viewers.anyViewer()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(s.power.dimming_mutex);
        if (!s.power.initialized) return nullptr;
    }
    return s.services.power;
}

void rfbScreensaverTimer(ServerState& s) {
    if (auto power = rfbActivityTarget(s)) power->reportActivity();
}

}  // namespace zev::server
