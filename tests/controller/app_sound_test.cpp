// End to end: the computer's sound sent with the real application to the
// simulated gateway's viewer while presenting full screen: sound-on, the
// captured PCM in sound-data messages, none of it in a quarter, sound-off
// before the stop; failures to capture told to the user with the sound left
// off; a viewer that stops reading does not freeze the windows; and the
// sound of a private PulseAudio server's output reaching the viewer.
#include <gtest/gtest.h>

#include <QComboBox>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/sound_messages.h"
#include "controller/app_fixture.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/memory/memory_audio_capture.h"
#include "platform/memory/memory_display_modes.h"
#include "platform/memory/memory_screen_reader.h"
#include "support/pulse_server.h"

namespace zc = zev::controller;
using zev::gateway::RfbFramebuffer;
using zev::gateway::RfbViewer;
using zev::platform::MemoryAudioCapture;
using zev::test::ControlGateway;

namespace {

using zev::test::frameWhere;
using zev::test::okWithPort;
using zev::test::spinUntil;

std::vector<uint8_t> block(uint8_t tag) { return std::vector<uint8_t>(zev::platform::kSoundBlockBytes, tag); }

// Blocks tagged first, first+1, ... as the audio thread delivers them.
std::vector<uint8_t> feed(MemoryAudioCapture& capture, uint8_t first, int count) {
    std::vector<uint8_t> all;
    std::thread audio([&] {
        for (int i = 0; i < count; ++i) {
            const auto b = block(static_cast<uint8_t>(first + i));
            if (capture.deliver(b)) all.insert(all.end(), b.begin(), b.end());
        }
    });
    audio.join();
    return all;
}

class AppSound : public zev::test::ScreenAppTest {
protected:
    void SetUp() override {
        ScreenAppTest::SetUp();
        useMemoryScreen("sound");
        zev::settings().modeAnnounceDelayMs = 20;
        // The sound-off goes out before the stop even on a loaded machine.
        zev::settings().soundOffWaitMs = 30000;
        zev::settings().soundServerTimeoutMs = 30000;
        screen_->fill({0, 0, 640, 360}, 0x336699);
    }

    // Logs in to a gateway at `address`, presents full screen and connects its viewer.
    void presentFullScreen(zev::test::SimGateway& gw, RfbViewer& viewer, const QString& name,
                           std::shared_ptr<zev::platform::AudioCapture> audio) {
        zev::app::Application::Options o;
        o.displayModes = display;
        o.audioCapture = std::move(audio);
        launch(o);
        ASSERT_TRUE(zev::test::searchDone(1));
        auto* list = control<QComboBox>("serverListField");
        ASSERT_TRUE(list->itemData(0).toString().startsWith(name + "\n"));
        zev::test::pickEntry(0);
        logIn(*gw.control, "640x480", "0042");
        gw.control->replyTo(100, okWithPort(viewer));
        click("presentButton");
        ASSERT_TRUE(settled(zc::kStateVNCPlay));
        zev::test::connectViewer(viewer, 1 << 20, fb);
        ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return fb->width() == 640; }));
    }
    // Reads frames until the viewer has received `types` sound messages.
    bool soundMessages(RfbViewer& viewer, size_t types) {
        return frameWhere(*fb, viewer, [&] { return viewer.sound().types.size() >= types; });
    }
    // Changes the present mode to `mode` ("P2", "P") as the user and the gateway do.
    void presentMode(ControlGateway& gw, const char* button, const char* mode, int current, size_t announces) {
        click(button);
        ASSERT_TRUE(spinUntil([&] { return gw.messagesWithCode(270).size() == announces; }));
        gw.sendMessage({"280", mode});
        ASSERT_TRUE(spinUntil([&] { return zc::sessionState().current_mode == current && idle(); }));
    }
    zc::SystemSound& sound() { return app_->controller().systemSound(); }
    // The image the sound button shows (its name without suffix).
    std::string soundButtonImage() {
        const QString name = control<QWidget>("sendSoundBtn")->property("zevImage").toString();
        return name.section('.', 0, 0).toStdString();
    }

    std::unique_ptr<RfbFramebuffer> fb;
};

TEST_F(AppSound, FullScreenSoundReachesTheViewerNoneInAQuarterAndOffBeforeTheStop) {
    auto gw = gateway("127.0.0.61", "Room S");
    RfbViewer viewer("127.0.0.61");
    ASSERT_TRUE(viewer.ok());
    auto capture = std::make_shared<MemoryAudioCapture>();
    ASSERT_NO_FATAL_FAILURE(presentFullScreen(gw, viewer, "Room S", capture));

    EXPECT_EQ(soundButtonImage(), "top-1_off_05");
    click("Audio_Item");
    EXPECT_TRUE(checked("Audio_Item"));
    EXPECT_TRUE(sound().isStartAudioCapture());
    EXPECT_EQ(soundButtonImage(), "top-1_on_05");  // the button shows it, whichever switched it on
    ASSERT_TRUE(soundMessages(viewer, 1));
    EXPECT_EQ(viewer.sound().types, std::vector<uint8_t>{98});

    // The captured blocks arrive whole and in order.
    std::vector<uint8_t> sent = feed(*capture, 1, 20);
    ASSERT_EQ(sent.size(), 20u * 2048);
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return viewer.sound().pcm.size() >= sent.size(); }));
    EXPECT_EQ(viewer.sound().pcm, sent);

    // In a quarter the sound is drained and dropped; the viewer keeps sound on.
    ASSERT_NO_FATAL_FAILURE(presentMode(*gw.control, "present_2_button", "P2", 2, 1));
    const uint64_t ticks = sound().ticks();
    ASSERT_EQ(feed(*capture, 101, 20).size(), 20u * 2048);
    ASSERT_TRUE(spinUntil([&] { return sound().queuedBlocks() == 0 && sound().ticks() > ticks + 1; }));
    ASSERT_NO_FATAL_FAILURE(presentMode(*gw.control, "presentButton", "P", 0, 2));
    const std::vector<uint8_t> after = feed(*capture, 201, 20);
    sent.insert(sent.end(), after.begin(), after.end());
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return viewer.sound().pcm.size() >= sent.size(); }));
    EXPECT_EQ(viewer.sound().pcm, sent);  // nothing of the quarter's sound
    EXPECT_EQ(viewer.sound().error, "");

    // The gateway stops the presentation (on the control thread): the sound goes
    // off on the main thread, and the viewer hears 97 before its connection closes.
    gw.control->sendMessage({"350", "CLOSEUSER"});
    ASSERT_TRUE(spinUntil([&] { return gw.control->messagesWithCode(130).size() == 1; }));
    EXPECT_TRUE(viewer.waitClosed());
    std::vector<RfbFramebuffer::Rect> rects;
    while (fb->readUpdate(viewer, rects)) {}
    const auto log = viewer.sound();
    ASSERT_FALSE(log.types.empty());
    EXPECT_EQ(log.types.back(), 97);
    EXPECT_FALSE(log.on);
    EXPECT_FALSE(sound().isStartAudioCapture());
    EXPECT_FALSE(checked("Audio_Item"));
    EXPECT_EQ(soundButtonImage(), "top-1_off_05");  // the stop took the "on" look with it
    EXPECT_EQ(capture->stops, 1);
    EXPECT_FALSE(capture->running());
    EXPECT_TRUE(alerts.texts.empty());
}

TEST_F(AppSound, CaptureThatCannotStartIsToldAndLeavesTheSoundOff) {
    auto gw = gateway("127.0.0.62", "Room T");
    RfbViewer viewer("127.0.0.62");
    ASSERT_TRUE(viewer.ok());
    auto capture = std::make_shared<MemoryAudioCapture>();
    ASSERT_NO_FATAL_FAILURE(presentFullScreen(gw, viewer, "Room T", capture));

    // No monitor of the sound output: nothing is recorded instead, the user is told.
    capture->presence = zev::platform::AudioPresence::NoMonitor;
    click("Audio_Item");
    ASSERT_TRUE(spinUntil([&] { return alerts.texts.size() == 1; }));
    EXPECT_EQ(alerts.texts[0].rfind(msg("SF_s1"), 0), 0u) << alerts.texts[0];
    EXPECT_FALSE(checked("Audio_Item"));
    EXPECT_FALSE(sound().isStartAudioCapture());
    EXPECT_EQ(capture->starts, 0);

    // The recording fails to start: its own message, with why.
    capture->presence = zev::platform::AudioPresence::Present;
    capture->startError = "device busy";
    click("Audio_Item");
    ASSERT_TRUE(spinUntil([&] { return alerts.texts.size() == 2; }));
    EXPECT_EQ(alerts.texts[1].rfind(msg("SF_s2"), 0), 0u) << alerts.texts[1];
    EXPECT_NE(alerts.texts[1].find("device busy"), std::string::npos);
    EXPECT_FALSE(checked("Audio_Item"));
    EXPECT_FALSE(sound().isStartAudioCapture());

    // Neither failure told the viewer anything: the first sound message it
    // ever gets is the sound-on of a start that works (the sound button's).
    capture->startError.clear();
    click("sendSoundBtn");
    EXPECT_TRUE(sound().isStartAudioCapture());
    EXPECT_TRUE(checked("Audio_Item"));
    ASSERT_TRUE(soundMessages(viewer, 1));
    click("sendSoundBtn");
    EXPECT_FALSE(sound().isStartAudioCapture());
    ASSERT_TRUE(soundMessages(viewer, 2));
    EXPECT_EQ(viewer.sound().types, (std::vector<uint8_t>{98, 97}));
    EXPECT_EQ(alerts.texts.size(), 2u);
}

TEST_F(AppSound, ViewerThatStopsReadingDoesNotFreezeTheWindows) {
    auto gw = gateway("127.0.0.63", "Room U");
    RfbViewer viewer("127.0.0.63");
    ASSERT_TRUE(viewer.ok());
    // A viewer write may wait ten minutes: were any on the main thread, the
    // windows would stop once the viewer stops reading, and so would this test.
    zev::settings().viewerMaxWaitMs = 600000;
    auto capture = std::make_shared<MemoryAudioCapture>();
    ASSERT_NO_FATAL_FAILURE(presentFullScreen(gw, viewer, "Room U", capture));
    click("Audio_Item");
    ASSERT_TRUE(soundMessages(viewer, 1));

    zev::settings().soundOffWaitMs = 200;  // read on the main thread only
    viewer.pauseReading();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        const auto b = block(7);
        while (!stop) capture->deliver(b);
    });
    const uint64_t dropped = server().statistics().soundBlocksDropped;
    const uint64_t ticks = sound().ticks();
    // The timer keeps running while the sound piles up behind the viewer,
    // and what waits for it stays bounded (the oldest dropped).
    EXPECT_TRUE(spinUntil([&] { return server().statistics().soundBlocksDropped > dropped; }));
    EXPECT_GT(sound().ticks(), ticks);
    click("Audio_Item");
    EXPECT_FALSE(sound().isStartAudioCapture());
    EXPECT_FALSE(checked("Audio_Item"));
    stop = true;
    audio.join();

    viewer.resumeReading();
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] {
        const auto log = viewer.sound();
        viewer.clearSoundPcm();
        return !log.types.empty() && log.types.back() == 97;
    }));
    EXPECT_EQ(viewer.sound().error, "");
}

TEST_F(AppSound, ToneOfThePulseAudioOutputReachesTheViewer) {
    if (!zev::test::PulseServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed: no sound server to test against";
    zev::test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    pulse.useInThisProcess();
    auto gw = gateway("127.0.0.64", "Room V");
    RfbViewer viewer("127.0.0.64");
    ASSERT_TRUE(viewer.ok());
    ASSERT_NO_FATAL_FAILURE(presentFullScreen(gw, viewer, "Room V", zev::platform::makePulseAudioCapture()));

    click("Audio_Item");
    ASSERT_TRUE(sound().isStartAudioCapture()) << (alerts.texts.empty() ? "" : alerts.texts.back());
    ASSERT_TRUE(pulse.playTone(zev::test::makeTone(1000, 1500, 60)));
    // Half a second of sound from the tone's start on.
    constexpr size_t kWanted = 44100 / 2 * 4;
    std::vector<uint8_t> tone;
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] {
        const auto pcm = viewer.sound().pcm;
        size_t first = pcm.size();
        for (size_t i = 0; i + 4 <= pcm.size(); i += 4)
            if (pcm[i] | pcm[i + 1]) {
                first = i;
                break;
            }
        if (pcm.size() - first < kWanted) return false;
        tone.assign(pcm.begin() + long(first), pcm.begin() + long(first + kWanted));
        return true;
    }));
    pulse.stopTone();
    EXPECT_GT(zev::test::toneShare(tone, 0, 1000), 0.9);
    EXPECT_GT(zev::test::toneShare(tone, 1, 1500), 0.9);
    EXPECT_GT(zev::test::channelRms(tone, 0), 0.2 * 32767);
    click("Audio_Item");
    ASSERT_TRUE(frameWhere(*fb, viewer, [&] { return !viewer.sound().on; }));
    EXPECT_EQ(viewer.sound().types.back(), 97);
    EXPECT_EQ(viewer.sound().error, "");
}

}  // namespace
