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
            {"ZEV_PLAYTIME_POLL_MS", "250", [](const zev::Settings& s) { return s.playTimePollMs == 250; }},
            {"ZEV_GROUP_TOKEN", "ABCD", [](const zev::Settings& s) { return s.groupToken == "ABCD"; }},
            {"ZEV_LOG_FILE", "/tmp/x.log", [](const zev::Settings& s) { return s.logFile == "/tmp/x.log"; }},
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
