// Process-wide settings: the fixed ports, addresses, paths and time-outs of the
// client. Defaults are the values the gateways expect; the environment may
// override them (see README), tests set them directly before use.
#pragma once

#include <cstdint>
#include <string>

namespace zev {

struct Settings {
    // Network
    std::string broadcastAddr = "255.255.255.255";  // ZEV_BROADCAST_ADDR
    uint16_t discoveryPort = 65001;                 // ZEV_DISCOVERY_PORT
    uint16_t controlPort = 65000;                   // ZEV_CONTROL_PORT
    uint16_t httpPort = 65003;                      // ZEV_HTTP_PORT
    std::string bindAddr;                           // ZEV_BIND_ADDR: local address of outgoing sockets ("" = any)
    std::string groupToken = "QXWT";                // ZEV_GROUP_TOKEN (secret: never logged in clear)

    // Time-outs
    int keepaliveSeconds = 30;      // ZEV_KEEPALIVE_SECONDS
    int searchSeconds = 3;          // ZEV_SEARCH_SECONDS: how long a search collects replies
    int connectTimeoutMs = 5000;    // ZEV_CONNECT_TIMEOUT_MS: control and viewer connects
    int viewerWriteStepMs = 5000;   // ZEV_VIEWER_WRITE_STEP_MS: one wait of a write to a slow viewer
    int viewerMaxWaitMs = 20000;    // ZEV_VIEWER_MAX_WAIT_MS: a viewer write gives up after this long
    int keepAwakeSeconds = 30;      // ZEV_KEEPAWAKE_SECONDS: activity report while a viewer is connected
    int loadingStepMs = 500;        // ZEV_LOADING_STEP_MS: one image of the loading window after login
    int modeAnnounceDelayMs = 500;  // ZEV_MODE_ANNOUNCE_MS: a present-mode change is announced (270) this much later
    int geometrySettleMs = 500;     // ZEV_GEOMETRY_SETTLE_MS: pause after a new frame size is sent
    int stillResendMs = 1000;       // ZEV_STILL_RESEND_MS: a still screen's whole picture is sent again this often
    int captureIntervalMs = 16;     // ZEV_CAPTURE_INTERVAL_MS: pointer and geometry looks while nothing is drawn; reads
                                    // without damage reports
    int viewerUnsentBytes = 16384;  // ZEV_VIEWER_UNSENT_BYTES: an update may leave this much unsent in a viewer's
                                    // socket before the next starts
    int statusImageSeconds = 10;    // ZEV_STATUS_IMAGE_SECONDS: refresh of the signal buttons while logged in
    int httpIdleSeconds = 120;      // ZEV_HTTP_IDLE_SECONDS: a kept-alive video connection may stay idle this long
                                    // (a paused player comes back to it)
    int httpRequestSeconds = 10;    // ZEV_HTTP_REQUEST_SECONDS: a video request must arrive whole within this long;
                                    // an answer its reader leaves unread this long is cut
    int movieOpenMs = 6000;         // ZEV_MOVIE_OPEN_MS: a chosen video must open within this long
    int playTimePollMs = 1000;      // ZEV_PLAYTIME_POLL_MS: interval of the play-time query while a video plays
    int videoStartDelayMs = 1000;   // ZEV_VIDEO_START_DELAY_MS: wait before a full-HD video starts and before a repeat
    int inputSwitchTimeoutMs = 5000;  // ZEV_INPUT_SWITCH_TIMEOUT_MS: an unanswered projector-input request gives up
    int requestTimeoutMs = 15000;     // ZEV_REQUEST_TIMEOUT_MS: an unanswered present or video request gives up
    int broadcastChunkSpacingMs = 5;  // ZEV_BC_CHUNK_SPACING_MS: pause after each image-broadcast chunk
    int broadcastReplyPauseMs = 300;  // ZEV_BC_REPLY_PAUSE_MS: pause after a broadcast reply that does not end the run
    int broadcastWindowSeconds = 10;  // ZEV_BC_WINDOW_SECONDS: replies awaited for targets + this many seconds
    int broadcastReleaseSeconds = 2;  // ZEV_BC_RELEASE_SECONDS: the release window (2 to 3 s)

    // System sound
    int soundTickMs = 58;             // ZEV_SOUND_TICK_MS: the sound timer drains the capture queue this often
    int soundQueueMs = 1000;          // ZEV_SOUND_QUEUE_MS: sound held for a slow reader at most (oldest dropped)
    int soundServerTimeoutMs = 2000;  // ZEV_SOUND_SERVER_TIMEOUT_MS: wait for the sound server's answer
    int soundOffWaitMs = 500;         // ZEV_SOUND_OFF_WAIT_MS: switching off waits this long for sound-off to go out

    // Files
    std::string logFile = "/tmp/ZEV.log";       // ZEV_LOG_FILE
    std::string traceFile = "/tmp/sjclog.txt";  // ZEV_TRACE_FILE
    long traceMaxBytes = 16L << 20;             // ZEV_TRACE_MAX_BYTES: past this size the trace starts again empty
    std::string snapshotFile = "/tmp/Snapshot.tiff";  // ZEV_SNAPSHOT_FILE
    std::string broadcastJpeg = "/tmp/jpg.jpg";       // ZEV_BROADCAST_JPEG

    // Input
    double scrollWheelScaling = 0.0;  // ZEV_SCROLL_SCALING (the desktop's wheel scaling setting)

    // Skips the single-instance check (tests start several controllers).
    bool singleInstanceCheck = true;  // ZEV_SINGLE_INSTANCE (0 turns it off)

    // Reads every ZEV_* variable that is set; unset ones keep their value.
    void loadFromEnvironment();
};

// The one settings object of the process.
Settings& settings();

}  // namespace zev
