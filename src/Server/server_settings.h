// The settings a screen server works with, taken when it is built: its
// threads read them without a lock, and a later change of the process
// settings reaches the next server built, never a running one.
#pragma once

#include <string>

#include "platform/settings.h"

namespace zev::server {

struct ServerSettings {
    // The process settings' values of the fields below.
    explicit ServerSettings(const Settings& process = Settings{})
        : bindAddr(process.bindAddr),
          connectTimeoutMs(process.connectTimeoutMs),
          viewerWriteStepMs(process.viewerWriteStepMs),
          viewerMaxWaitMs(process.viewerMaxWaitMs),
          viewerUnsentBytes(process.viewerUnsentBytes),
          keepAwakeSeconds(process.keepAwakeSeconds),
          geometrySettleMs(process.geometrySettleMs),
          stillResendMs(process.stillResendMs),
          captureIntervalMs(process.captureIntervalMs),
          soundQueueMs(process.soundQueueMs),
          scrollWheelScaling(process.scrollWheelScaling),
          traceFile(process.traceFile),
          traceMaxBytes(process.traceMaxBytes) {}

    // Viewer connections: the local address of the reverse connection, the
    // connect's time-out, one wait of a write and the whole of it, and how
    // much a viewer's socket may leave unsent before the next update.
    std::string bindAddr;
    int connectTimeoutMs;
    int viewerWriteStepMs;
    int viewerMaxWaitMs;
    int viewerUnsentBytes;
    // Activity report interval while a viewer is connected.
    int keepAwakeSeconds;
    // Capture and output pacing.
    int geometrySettleMs;
    int stillResendMs;
    int captureIntervalMs;
    // Sound held for a slow viewer at most.
    int soundQueueMs;
    // The desktop's wheel scaling.
    double scrollWheelScaling;
    // The update trace and its bound.
    std::string traceFile;
    long traceMaxBytes;
};

}  // namespace zev::server
