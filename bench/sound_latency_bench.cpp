// Delay of the system sound: from a sample entering the monitor source of a
// private PulseAudio server's output to its bytes arriving at the gateway's
// viewer over loopback. The path is the client's own: the PulseAudio capture
// into the capture queue, the sound timer's tick handing the blocks to the
// screen server, its sound thread writing them to the viewer. A playback
// stream plays silence with a marked block every half second; the sample
// enters the monitor when the sink plays it (the write time plus the stream's
// latency then). Prints each delay and their median and maximum.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "Server/screen_server.h"
#include "Server/server_main.h"
#include "Server/viewer_threads.h"
#include "gateway/rfb_viewer.h"
#include "media/sound_queue.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/settings.h"
#include "support/event_wait.h"
#include "support/pulse_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zev;

constexpr int kMarks = 20;
constexpr int16_t kMarkLevel = 12000;

}  // namespace

int main() {
    if (!test::PulseServer::installed()) {
        std::printf("pulseaudio is not installed: nothing to measure\n");
        return 0;
    }
    test::PulseServer pulse;
    if (!pulse.ok()) {
        std::fprintf(stderr, "pulseaudio did not start: %s\n", pulse.error().c_str());
        return 1;
    }
    pulse.useInThisProcess();
    settings().logFile = "/tmp/zev-sound-bench.log";
    settings().traceFile = "/tmp/zev-sound-bench-trace.txt";

    // The screen server and the gateway's viewer.
    server::ScreenServer screen;
    server::rfbServerSetup(screen.state());
    // No screen here: the stand-in run sends one black frame; the sound is what is measured.
    server::setRunThreadBodies(screen.state(), nullptr, nullptr);
    gateway::RfbViewer viewer("127.0.0.2");
    server::connectReverseClient(screen.state(), viewer.address(), viewer.port());
    gateway::RfbViewer::ServerInit init;
    if (!viewer.accept()) {
        std::fprintf(stderr, "the viewer was not connected to\n");
        return 1;
    }
    if (!viewer.handshake(init)) {
        const auto got = viewer.received();
        std::fprintf(stderr, "the handshake failed (%zu bytes received: %.*s)\n", got.size(), int(got.size()),
                     reinterpret_cast<const char*>(got.data()));
        return 1;
    }
    // The capture, the queue and the timer as the client has them.
    media::SoundQueue queue(platform::soundBlocksIn(settings().soundQueueMs));
    auto capture = platform::makePulseAudioCapture();
    const std::string error =
            capture->start([&](const uint8_t* b) { queue.push(b, platform::kSoundBlockBytes); }, 5000);
    if (!error.empty()) {
        std::fprintf(stderr, "capture: %s\n", error.c_str());
        return 1;
    }
    // The viewer must be in its normal state before it is told.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen.sendDataToClient(server::SoundMessage::On);
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        auto next = Clock::now();
        while (!stop) {
            next += std::chrono::milliseconds(settings().soundTickMs);
            std::this_thread::sleep_until(next);
            server::SoundBuffer b = queue.drain();
            if (b.blockCount) screen.sendDataToClient(server::SoundMessage::Data, std::move(b));
        }
    });

    // The viewer: the time each marked block's bytes arrive.
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    std::thread reader([&] {
        bool inMark = false;
        uint8_t type = 0;
        while (!stop) {
            if (!viewer.readTypeSkippingUpdates(type, 4, 2000)) {
                std::fprintf(stderr, "viewer: no message (%zu bytes pending)\n", viewer.pending());
                break;
            }
            if (!viewer.readSoundBody(type, 2000)) {
                std::fprintf(stderr, "viewer: %s\n", viewer.sound().error.c_str());
                break;
            }
            const auto now = Clock::now();
            const auto pcm = viewer.sound().pcm;
            viewer.clearSoundPcm();
            for (size_t i = 0; i + 1 < pcm.size(); i += 4) {
                const bool marked = static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8) > kMarkLevel / 2;
                if (marked && !inMark) {
                    std::lock_guard<std::mutex> lock(m);
                    arrivals.push_back(now);
                }
                inMark = marked;
            }
        }
    });

    // The player: silence, and every half second one marked block.
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 44100, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = 4 * 2048;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int perr = 0;
    pa_simple* player = pa_simple_new(pulse.server().c_str(), "zev-sound-bench", PA_STREAM_PLAYBACK,
                                      test::PulseServer::sinkName(), "marks", &sampleFormat, nullptr, &attr, &perr);
    if (!player) {
        std::fprintf(stderr, "playback: %s\n", pa_strerror(perr));
        return 1;
    }
    std::vector<uint8_t> silence(2048, 0), mark(2048);
    for (size_t i = 0; i < mark.size(); i += 2) {
        mark[i] = static_cast<uint8_t>(kMarkLevel & 0xFF);
        mark[i + 1] = static_cast<uint8_t>(kMarkLevel >> 8);
    }
    std::vector<Clock::time_point> entries;
    const int blocksPerHalfSecond = 44100 / 2 / 512;
    for (int n = 0; n < kMarks + 2; ++n) {
        for (int i = 0; i < blocksPerHalfSecond; ++i) pa_simple_write(player, silence.data(), silence.size(), &perr);
        if (n < 2) continue;  // the pipeline settles first
        const pa_usec_t latency = pa_simple_get_latency(player, &perr);
        entries.push_back(Clock::now() + std::chrono::microseconds(latency));
        pa_simple_write(player, mark.data(), mark.size(), &perr);
    }
    for (int i = 0; i < blocksPerHalfSecond; ++i) pa_simple_write(player, silence.data(), silence.size(), &perr);
    pa_simple_drain(player, &perr);
    pa_simple_free(player);
    {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (arrivals.size() >= entries.size()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    stop = true;
    timer.join();
    capture->stop();
    screen.closeAllViewers();
    reader.join();

    std::vector<double> delays;
    {
        std::lock_guard<std::mutex> lock(m);
        // Marks before the first entry (none expected) are not ours.
        for (size_t i = 0; i < entries.size() && i < arrivals.size(); ++i)
            delays.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - entries[i]).count());
    }
    if (delays.size() != entries.size()) {
        std::fprintf(stderr, "%zu of %zu marks arrived (%zu sound messages: %s)\n", delays.size(), entries.size(),
                     viewer.sound().types.size(), viewer.sound().error.c_str());
        return 1;
    }
    for (size_t i = 0; i < delays.size(); ++i) std::printf("mark %2zu: %6.1f ms\n", i + 1, delays[i]);
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
            "sound delay, monitor source to viewer: median %.1f ms, max %.1f ms, min %.1f ms (%zu marks; "
            "timer %d ms)\n",
            sorted[sorted.size() / 2], sorted.back(), sorted.front(), sorted.size(), settings().soundTickMs);
    return 0;
}
