#include "Server/power_management.h"

#include <mutex>

#include "Server/rfb_client.h"
#include "Server/server_state.h"
#include "platform/power.h"

namespace zev::server {
namespace {

std::mutex dimming_mutex;
bool initialized = false;
bool sleep_time_saved = false;

}  // namespace

int rfbDimmingInit() {
    std::lock_guard<std::mutex> lock(dimming_mutex);
    if (initialized) return 0;
    auto power = platform::powerService();
    if (!power) return -1;
    if (srv().rfbNoSleep) {
        if (!power->inhibitSleep()) return -1;
        sleep_time_saved = true;
    }
    initialized = true;
    return 0;
}

int rfbUndim() {
    std::lock_guard<std::mutex> lock(dimming_mutex);
    if (!initialized) return -1;
    auto power = platform::powerService();
    if (!power) return -1;
    if (!srv().rfbNoDimming && !power->wakeDisplay()) return -1;
    return 0;
}

int rfbDimmingShutdown() {
    std::lock_guard<std::mutex> lock(dimming_mutex);
    if (!initialized) return -1;
    if (sleep_time_saved) {
        auto power = platform::powerService();
        if (!power || !power->releaseSleep()) return -1;
        sleep_time_saved = false;
    }
    initialized = false;
    return 0;
}

void rfbScreensaverTimer() {
    if (!srv().rfbNoSleep || !rfbClientsConnected()) return;
    {
        std::lock_guard<std::mutex> lock(dimming_mutex);
        if (!initialized) return;
    }
    if (auto power = platform::powerService()) power->reportActivity();
}

}  // namespace zev::server
