// Keeping the machine awake while presenting: sleep is inhibited from server
// set-up to quit, activity is reported while a viewer is connected, and every
// connect and injected event wakes the display.
#pragma once

namespace zev::server {

// Takes the sleep inhibitor from the installed power service. 0 ok, -1 failure.
int rfbDimmingInit();
// Wakes the display. 0 ok, -1 failure or not initialised.
int rfbUndim();
// Gives the sleep setting back; safe on every quit path and more than once.
int rfbDimmingShutdown();
// The periodic keep-awake callback: reports activity while a viewer is connected.
void rfbScreensaverTimer();

}  // namespace zev::server
