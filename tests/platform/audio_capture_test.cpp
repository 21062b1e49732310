// Audio capture: the in-memory backend's contract (whole blocks only, nothing
// after stop), and the PulseAudio backend against a private server the test
// starts: presence, and the recording of a tone played into its output.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/linux/pulse_audio_capture.h"
#include "platform/memory/memory_audio_capture.h"
#include "support/event_wait.h"
#include "support/pulse_server.h"

namespace zev::platform {
namespace {

using test::PulseServer;

struct ReadCase {
    const char* name;
    size_t bytes;
    bool ok;
    bool handedOn;
};

class MemoryCaptureReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MemoryCaptureReads, OnlyWholeSuccessfulBlocksAreHandedOn) {
    const ReadCase& c = GetParam();
    MemoryAudioCapture capture;
    int blocks = 0;
    ASSERT_EQ(capture.start([&](const uint8_t*) { ++blocks; }, 1000), "");
    EXPECT_EQ(capture.deliver(std::vector<uint8_t>(c.bytes, 7), c.ok), c.handedOn);
    EXPECT_EQ(blocks, c.handedOn ? 1 : 0);
    capture.stop();
    EXPECT_FALSE(capture.deliver(std::vector<uint8_t>(kSoundBlockBytes, 7)));
    EXPECT_EQ(blocks, c.handedOn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Reads, MemoryCaptureReads,
                         ::testing::Values(ReadCase{"WholeBlock", kSoundBlockBytes, true, true},
                                           ReadCase{"ShortRead", kSoundBlockBytes - 1, true, false},
                                           ReadCase{"LongRead", 2 * kSoundBlockBytes, true, false},
                                           ReadCase{"EmptyRead", 0, true, false},
                                           ReadCase{"FailedRead", kSoundBlockBytes, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryCapture, StopWaitsForTheBlockBeingHandedOn) {
    MemoryAudioCapture capture;
    std::mutex m;
    std::condition_variable cv;
    bool inHandler = false, release = false, handlerDone = false;
    ASSERT_EQ(capture.start(
                      [&](const uint8_t*) {
                          std::unique_lock<std::mutex> lock(m);
                          inHandler = true;
                          cv.notify_all();
                          cv.wait(lock, [&] { return release; });
                          handlerDone = true;
                      },
                      1000),
              "");
    std::thread audio([&] { capture.deliver(std::vector<uint8_t>(kSoundBlockBytes)); });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, test::kEventCeiling, [&] { return inHandler; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        capture.stop();
        stopped = true;
    });
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    audio.join();
    EXPECT_TRUE(stopped);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(handlerDone);  // stop() returned only after the handler had
}

TEST(MemoryCapture, MissingMonitorStartsNothing) {
    MemoryAudioCapture capture;
    capture.presence = AudioPresence::NoMonitor;
    EXPECT_NE(capture.start([](const uint8_t*) {}, 1000), "");
    EXPECT_FALSE(capture.running());
}

// ---- PulseAudio ----

class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed: no sound server to test against";
    }
};

TEST_F(PulseCapture, PresenceFollowsServerAndMonitor) {
    {
        PulseServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        server.useInThisProcess();
        const MonitorLookup found = lookUpMonitorSource(test::kEventCeilingMs);
        EXPECT_EQ(found.presence, AudioPresence::Present);
        EXPECT_EQ(found.source, std::string(PulseServer::sinkName()) + ".monitor");
    }
    {
        PulseServer server(false);
        ASSERT_TRUE(server.ok()) << server.error();
        server.useInThisProcess();
        EXPECT_EQ(lookUpMonitorSource(test::kEventCeilingMs).presence, AudioPresence::NoMonitor);
        // Nothing else is recorded instead.
        auto capture = makePulseAudioCapture();
        EXPECT_NE(capture->start([](const uint8_t*) { ADD_FAILURE() << "recorded without a monitor"; },
                                 test::kEventCeilingMs),
                  "");
        capture->stop();
    }
    {
        PulseServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        server.useInThisProcess();
        setenv("PULSE_SERVER", "unix:/nonexistent/zev-no-server", 1);
        EXPECT_EQ(lookUpMonitorSource(test::kEventCeilingMs).presence, AudioPresence::NoServer);
    }
}

TEST_F(PulseCapture, RecordsTheTonePlayedIntoTheDefaultOutput) {
    PulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.useInThisProcess();

    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> recorded;
    auto capture = makePulseAudioCapture();
    ASSERT_EQ(capture->start(
                      [&](const uint8_t* block) {
                          std::lock_guard<std::mutex> lock(m);
                          recorded.insert(recorded.end(), block, block + kSoundBlockBytes);
                          cv.notify_all();
                      },
                      test::kEventCeilingMs),
              "");
    ASSERT_TRUE(server.playTone(test::makeTone(1000, 1500, 30)));
    // Half a second of sound once the tone has begun.
    constexpr size_t kWanted = 44100 / 2 * 4;
    std::vector<uint8_t> tone;
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, test::kEventCeiling, [&] {
            size_t first = recorded.size();
            for (size_t i = 0; i + 4 <= recorded.size(); i += 4)
                if (recorded[i] | recorded[i + 1]) {
                    first = i;
                    break;
                }
            if (recorded.size() - first < kWanted) return false;
            tone.assign(recorded.begin() + static_cast<long>(first),
                        recorded.begin() + static_cast<long>(first + kWanted));
            return true;
        }));
    }
    capture->stop();
    server.stopTone();
    EXPECT_GT(test::toneShare(tone, 0, 1000), 0.9);
    EXPECT_GT(test::toneShare(tone, 1, 1500), 0.9);
    EXPECT_LT(test::toneShare(tone, 0, 1500), 0.1);
    EXPECT_GT(test::channelRms(tone, 0), 0.2 * 32767);
}

}  // namespace
}  // namespace zev::platform
