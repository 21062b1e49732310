// Audio capture on PulseAudio: records the monitor source of the server's
// default output (sink) with libpulse-simple on a thread of its own; the
// server is asked what that source is through libpulse's own main loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio_capture.h"

namespace zev::platform {

// The server's answer: the default sink's monitor source name, or why there is none.
struct MonitorLookup {
    AudioPresence presence = AudioPresence::NoServer;
    std::string source;  // set when present
};
// Asks the sound server ($PULSE_SERVER or the user's) within timeoutMs; never
// starts a server.
MonitorLookup lookUpMonitorSource(int timeoutMs);

std::shared_ptr<AudioCapture> makePulseAudioCapture();

}  // namespace zev::platform
