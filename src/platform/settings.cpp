#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace zev {
namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

void readString(const char* name, std::string& out) {
    if (const char* v = env(name)) out = v;
}

template <typename T>
void readNumber(const char* name, T& out, long long lo, long long hi) {
    const char* v = env(name);
    if (!v) return;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(v, &end, 10);
    if (errno == 0 && end && *end == '\0' && n >= lo && n <= hi) out = static_cast<T>(n);
}

}  // namespace

void Settings::loadFromEnvironment() {
    readString("ZEV_BROADCAST_ADDR", broadcastAddr);
    readNumber("ZEV_DISCOVERY_PORT", discoveryPort, 1, 65535);
    readNumber("ZEV_CONTROL_PORT", controlPort, 1, 65535);
    readNumber("ZEV_MOVIE_OPEN_MS", movieOpenMs, 1, 600000);
    readNumber("ZEV_PLAYTIME_POLL_MS", playTimePollMs, 10, 60000);
    readNumber("ZEV_VIDEO_START_DELAY_MS", videoStartDelayMs, 0, 60000);
    readNumber("ZEV_HTTP_PORT", httpPort, 1, 65535);
    readNumber("ZEV_HTTP_IDLE_SECONDS", httpIdleSeconds, 1, 86400);
    readNumber("ZEV_HTTP_REQUEST_SECONDS", httpRequestSeconds, 1, 86400);
    readString("ZEV_BIND_ADDR", bindAddr);
    readString("ZEV_GROUP_TOKEN", groupToken);
    readNumber("ZEV_KEEPALIVE_SECONDS", keepaliveSeconds, 1, 3600);
    readNumber("ZEV_SEARCH_SECONDS", searchSeconds, 1, 60);
    readNumber("ZEV_CONNECT_TIMEOUT_MS", connectTimeoutMs, 100, 600000);
    readNumber("ZEV_VIEWER_WRITE_STEP_MS", viewerWriteStepMs, 10, 600000);
    readNumber("ZEV_VIEWER_MAX_WAIT_MS", viewerMaxWaitMs, 10, 600000);
    readNumber("ZEV_KEEPAWAKE_SECONDS", keepAwakeSeconds, 1, 3600);
    readNumber("ZEV_LOADING_STEP_MS", loadingStepMs, 0, 10000);
    readNumber("ZEV_MODE_ANNOUNCE_MS", modeAnnounceDelayMs, 0, 10000);
    readNumber("ZEV_INPUT_SWITCH_TIMEOUT_MS", inputSwitchTimeoutMs, 100, 600000);
    readNumber("ZEV_REQUEST_TIMEOUT_MS", requestTimeoutMs, 100, 600000);
    readNumber("ZEV_GEOMETRY_SETTLE_MS", geometrySettleMs, 0, 10000);
    readNumber("ZEV_STILL_RESEND_MS", stillResendMs, 50, 600000);
    readNumber("ZEV_CAPTURE_INTERVAL_MS", captureIntervalMs, 1, 1000);
    readNumber("ZEV_VIEWER_UNSENT_BYTES", viewerUnsentBytes, 1024, 64 << 20);
    readNumber("ZEV_STATUS_IMAGE_SECONDS", statusImageSeconds, 1, 3600);
    readNumber("ZEV_BC_CHUNK_SPACING_MS", broadcastChunkSpacingMs, 0, 1000);
    readNumber("ZEV_BC_REPLY_PAUSE_MS", broadcastReplyPauseMs, 0, 10000);
    readNumber("ZEV_BC_WINDOW_SECONDS", broadcastWindowSeconds, 0, 600);
    readNumber("ZEV_BC_RELEASE_SECONDS", broadcastReleaseSeconds, 0, 60);
    readNumber("ZEV_SOUND_TICK_MS", soundTickMs, 10, 1000);
    readNumber("ZEV_SOUND_QUEUE_MS", soundQueueMs, 50, 60000);
    readNumber("ZEV_SOUND_SERVER_TIMEOUT_MS", soundServerTimeoutMs, 100, 600000);
    readNumber("ZEV_SOUND_OFF_WAIT_MS", soundOffWaitMs, 0, 600000);
    readString("ZEV_LOG_FILE", logFile);
    readString("ZEV_TRACE_FILE", traceFile);
    readNumber("ZEV_TRACE_MAX_BYTES", traceMaxBytes, 4096, 1LL << 40);
    readString("ZEV_SNAPSHOT_FILE", snapshotFile);
    readString("ZEV_BROADCAST_JPEG", broadcastJpeg);
    if (const char* v = env("ZEV_SCROLL_SCALING")) {
        char* end = nullptr;
        double d = std::strtod(v, &end);
        if (end && *end == '\0' && d >= 0.0 && d <= 100.0) scrollWheelScaling = d;
    }
    if (const char* v = env("ZEV_SINGLE_INSTANCE")) singleInstanceCheck = std::string(v) != "0";
}

Settings& settings() {
    static Settings s;
    return s;
}

}  // namespace zev
