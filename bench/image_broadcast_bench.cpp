// The image broadcast of a 76800-byte JPEG to 1 and to 8 simulated gateways
// over loopback, from the announcement to the last completion reply (124),
// beside the waits the gateways expect: 5 ms after each chunk and 0.3 s after
// each reply that does not end the run. "overhead_pct" is the time lost
// beyond those waits; "slept_ms" is how long the same waits take as plain
// sleeps on this machine right now (a loaded machine oversleeps), and
// "overhead_vs_slept_pct" the time lost beyond those.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gateway/discovery_gateway.h"
#include "gateway/image_gateway.h"
#include "media/image_broadcaster.h"

namespace {

using namespace zev;

void BM_ImageBroadcast(benchmark::State& state) {
    const int gateways = int(state.range(0));
    const uint16_t port = gateway::DiscoveryGateway::freePort();
    std::vector<std::unique_ptr<gateway::ImageGateway>> gws;
    std::vector<media::BroadcastTarget> targets;
    for (int i = 0; i < gateways; ++i) {
        gateway::ImageGateway::Config c;
        c.name = "Bench " + std::to_string(i + 1);
        c.address = "127.0.0." + std::to_string(71 + i);
        c.port = port;
        gws.push_back(std::make_unique<gateway::ImageGateway>(c));
        targets.push_back({c.name, c.address});
    }
    std::mt19937 rng(5);
    std::vector<uint8_t> jpeg(76800);
    for (auto& b : jpeg) b = uint8_t(rng());
    media::BroadcastTimings t;
    t.broadcastAddr = "127.255.255.255";
    t.port = port;
    media::ImageBroadcaster broadcaster(t, [](const std::string&) {});
    const auto chunks = media::createBroadcastImage(jpeg.data(), jpeg.size());
    const double waitsMs = double(chunks.size()) * t.chunkSpacingMs + double(gateways - 1) * t.replyPauseMs;
    double measuredMs = 0, sleptMs = 0;
    for (auto _ : state) {
        const auto s0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < chunks.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(t.chunkSpacingMs));
        for (int i = 1; i < gateways; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(t.replyPauseMs));
        sleptMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count();
        broadcaster.start(chunks, targets);
        if (!broadcaster.waitForRun(std::chrono::seconds(60)) || !broadcaster.lastRun().allDone) {
            state.SkipWithError("the run did not complete");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(broadcaster.lastRun().elapsed).count();
        measuredMs += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    if (state.iterations() == 0) return;
    measuredMs /= double(state.iterations());
    sleptMs /= double(state.iterations());
    state.counters["slept_ms"] = sleptMs;
    state.counters["overhead_vs_slept_pct"] = (measuredMs - sleptMs) / sleptMs * 100.0;
    state.counters["chunks"] = double(chunks.size());
    state.counters["waits_ms"] = waitsMs;
    state.counters["measured_ms"] = measuredMs;
    state.counters["overhead_pct"] = (measuredMs - waitsMs) / waitsMs * 100.0;
}
BENCHMARK(BM_ImageBroadcast)->Arg(1)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
