#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct EnvCase {
    const char* var;
    const char* value;
    bool (*check)(const zev::Settings&);
};

TEST(Settings, DefaultsAreTheGatewayValues) {
    zev::Settings s;
    EXPECT_EQ(s.broadcastAddr, "255.255.255.255");
    EXPECT_EQ(s.discoveryPort, 65001);
    EXPECT_EQ(s.controlPort, 65000);
    EXPECT_EQ(s.httpPort, 65003);
    EXPECT_EQ(s.groupToken, "QXWT");
    EXPECT_EQ(s.keepaliveSeconds, 30);
    EXPECT_EQ(s.logFile, "/tmp/ZEV.log");
    EXPECT_EQ(s.traceFile, "/tmp/sjclog.txt");
    EXPECT_EQ(s.snapshotFile, "/tmp/Snapshot.tiff");
    EXPECT_EQ(s.broadcastJpeg, "/tmp/jpg.jpg");
    // Video: a movie opens within 6 s, the play time is asked once a second,
    // a full-HD start and a repeat wait one second.
    EXPECT_EQ(s.movieOpenMs, 6000);
    EXPECT_EQ(s.playTimePollMs, 1000);
    EXPECT_EQ(s.videoStartDelayMs, 1000);
    // Screen pacing: a still picture again once a second, 16 KB unsent at most, a 16 MiB trace.
    EXPECT_EQ(s.stillResendMs, 1000);
    EXPECT_EQ(s.captureIntervalMs, 16);
    EXPECT_EQ(s.viewerUnsentBytes, 16384);
    EXPECT_EQ(s.traceMaxBytes, 16L << 20);
}

TEST(Settings, EnvironmentOverridesAndRejectsBadNumbers) {
    const EnvCase cases[] = {
            {"ZEV_BROADCAST_ADDR", "127.255.255.255",
             [](const zev::Settings& s) { return s.broadcastAddr == "127.255.255.255"; }},
            {"ZEV_DISCOVERY_PORT", "40001", [](const zev::Settings& s) { return s.discoveryPort == 40001; }},
            {"ZEV_DISCOVERY_PORT", "70000", [](const zev::Settings& s) { return s.discoveryPort == 65001; }},
            {"ZEV_CONTROL_PORT", "12x", [](const zev::Settings& s) { return s.controlPort == 65000; }},
            {"ZEV_KEEPALIVE_SECONDS", "2", [](const zev::Settings& s) { return s.keepaliveSeconds == 2; }},
            {"ZEV_HTTP_PORT", "40003", [](const zev::Settings& s) { return s.httpPort == 40003; }},
            {"ZEV_HTTP_PORT", "0", [](const zev::Settings& s) { return s.httpPort == 65003; }},
            {"ZEV_HTTP_REQUEST_SECONDS", "3", [](const zev::Settings& s) { return s.httpRequestSeconds == 3; }},
            {"ZEV_PLAYTIME_POLL_MS", "250", [](const zev::Settings& s) { return s.playTimePollMs == 250; }},
            {"ZEV_GROUP_TOKEN", "ABCD", [](const zev::Settings& s) { return s.groupToken == "ABCD"; }},
            {"ZEV_LOG_FILE", "/tmp/x.log", [](const zev::Settings& s) { return s.logFile == "/tmp/x.log"; }},
            // The screen pacing: a still picture's resend, the capture's looks,
            // what a viewer's socket may hold unsent, the trace's bound.
            {"ZEV_STILL_RESEND_MS", "250", [](const zev::Settings& s) { return s.stillResendMs == 250; }},
            {"ZEV_STILL_RESEND_MS", "0", [](const zev::Settings& s) { return s.stillResendMs == 1000; }},
            {"ZEV_CAPTURE_INTERVAL_MS", "40", [](const zev::Settings& s) { return s.captureIntervalMs == 40; }},
            {"ZEV_CAPTURE_INTERVAL_MS", "0", [](const zev::Settings& s) { return s.captureIntervalMs == 16; }},
            {"ZEV_VIEWER_UNSENT_BYTES", "65536", [](const zev::Settings& s) { return s.viewerUnsentBytes == 65536; }},
            {"ZEV_VIEWER_UNSENT_BYTES", "-1", [](const zev::Settings& s) { return s.viewerUnsentBytes == 16384; }},
            {"ZEV_TRACE_MAX_BYTES", "1048576", [](const zev::Settings& s) { return s.traceMaxBytes == 1048576; }},
            {"ZEV_TRACE_MAX_BYTES", "10", [](const zev::Settings& s) { return s.traceMaxBytes == 16L << 20; }},
    };
    for (const auto& c : cases) {
        setenv(c.var, c.value, 1);
        zev::Settings s;
        s.loadFromEnvironment();
        EXPECT_TRUE(c.check(s)) << c.var << "=" << c.value;
        unsetenv(c.var);
    }
}

}  // namespace
