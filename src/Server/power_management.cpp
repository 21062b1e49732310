#include "Server/power_management.h"

#include <mutex>

#include "Server/server_state.h"
#include "platform/power.h"

namespace zev::server {
namespace {

// The power state, a member of the server's.
PowerState& pm() { return srv().power; }

}  // namespace

int rfbDimmingInit() {
    std::lock_guard<std::mutex> lock(pm().dimming_mutex);
    if (pm().initialized) return 0;
    auto power = srv().services.power;
    if (!power) return -1;
    if (srv().rfbNoSleep) {
        if (!power->inhibitSleep()) return -1;
        pm().sleep_time_saved = true;
    }
    pm().initialized = true;
    return 0;
}

int rfbUndim() {
    std::lock_guard<std::mutex> lock(pm().dimming_mutex);
    if (!pm().initialized) return -1;
    auto power = srv().services.power;
    if (!power) return -1;
    if (!srv().rfbNoDimming && !power->wakeDisplay()) return -1;
    return 0;
}

int rfbDimmingShutdown() {
    std::lock_guard<std::mutex> lock(pm().dimming_mutex);
    if (!pm().initialized) return -1;
    if (pm().sleep_time_saved) {
        auto power = srv().services.power;
        if (!power || !power->releaseSleep()) return -1;
        pm().sleep_time_saved = false;
    }
    pm().initialized = false;
    return 0;
}

void rfbScreensaverTimer() {
    if (!srv().rfbNoSleep || !srv().viewers.anyViewer()) return;
    {
        std::lock_guard<std::mutex> lock(pm().dimming_mutex);
        if (!pm().initialized) return;
    }
    if (auto power = srv().services.power) power->reportActivity();
}

}  // namespace zev::server
