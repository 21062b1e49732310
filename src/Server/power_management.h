// Keeping the machine awake while presenting: sleep is inhibited from server
// set-up to quit, activity is reported while a viewer is connected, and every
// connect and injected event wakes the display.
#pragma once

#include <memory>

namespace zev::platform {
class PowerService;
}

namespace zev::server {

struct ServerState;

// Takes the sleep inhibitor from the installed power service. 0 ok, -1 failure.
int rfbDimmingInit(ServerState& s);
// Wakes the display. 0 ok, -1 failure or not initialised.
int rfbUndim(ServerState& s);
// Gives the sleep setting back; safe on every quit path and more than once.
int rfbDimmingShutdown(ServerState& s);
// The power service to report activity to now (a viewer is connected and
// sleep is inhibited); null when nothing is to be reported.
std::shared_ptr<platform::PowerService> rfbActivityTarget(ServerState& s);
// The periodic keep-awake callback: reports activity while a viewer is connected.
void rfbScreensaverTimer(ServerState& s);

}  // namespace zev::server
