// The whole per-frame presenting pipeline on the output side: capture of a
// 1920 x 1080 in-memory screen, the pointer, the scale into a 1024 x 768
// frame, the publish, then the Tight encoding of the whole frame as one JPEG
// into the viewer's update buffer. Photo-like and slide-like screens at the
// presentation (100) and video (55) qualities; reports ms per frame and the
// bytes of one update.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/encoder_install.h"
#include "Server/geometry.h"
#include "Server/output_thread.h"
#include "Server/rfb_client.h"
#include "Server/screen_geometry.h"
#include "Server/server_state.h"
#include "Server/tight_output.h"
#include "capture_setup.h"
#include "platform/capture_services.h"
#include "platform/memory/memory_cursor_source.h"
#include "platform/memory/memory_screen_reader.h"

namespace {

using namespace zev;

using bench::kOutH;
using bench::kOutW;
using bench::kScreenH;
using bench::kScreenW;

// A photograph-like screen: smooth colour gradients with fine grain.
void paintPhoto(platform::MemoryScreenReader& s) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) {
            auto c = [&](double f, double p) {
                const int v = int(128 + 100 * std::sin(x * f + y * f * 0.7 + p)) + grain(rng);
                return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            s.setPixel(x, y, c(0.004, 0) << 16 | c(0.006, 1) << 8 | c(0.005, 2));
        }
}

// A slide-like screen: white page, a coloured title bar, boxes and lines of "text".
void paintSlide(platform::MemoryScreenReader& s) {
    s.fill({0, 0, kScreenW, kScreenH}, 0xFFFFFF);
    s.fill({0, 0, kScreenW, 140}, 0x1F4E79);
    s.fill({120, 220, 700, 420}, 0xDDEBF7);
    s.fill({1000, 220, 780, 420}, 0xFCE4D6);
    for (int line = 0; line < 12; ++line)
        for (int word = 0; word < 14; ++word)
            s.fill({120 + word * 120, 700 + line * 30, 90 - (word * 13 + line * 7) % 40, 12}, 0x202020);
}

void BM_PresentFrame(benchmark::State& state) {
    const bool photo = state.range(0) != 0;
    const int quality = int(state.range(1));
    auto screen = std::make_shared<platform::MemoryScreenReader>(kScreenW, kScreenH);
    if (photo)
        paintPhoto(*screen);
    else
        paintSlide(*screen);
    const platform::CaptureServices services{screen, bench::whitePointer(), nullptr, nullptr};

    bench::WholeScreenCapture run(services);
    auto& [screenServer, geo, area, capture] = run;
    server::ServerState& serverState = screenServer.state();
    serverState.QualityValue = quality;

    // The first viewer's record (Tight state inside) and the fan-out's frame-sized update buffer.
    server::rfbInstallTightEncoder(serverState);
    server::rfbClientRec viewer{serverState};
    server::UpdateFanout& fanout = server::rfbUpdateFanout(serverState);
    if (!server::rfbReserveUpdateBuffer(serverState, kOutW, kOutH)) {
        state.SkipWithError("no update buffer");
        return;
    }
    size_t bytes = 0;
    auto frame = [&] {
        capture.buildFrame(geo, area);
        capture.publish();
        ++viewer.stats.updateCount;
        if (!fanout.startUpdate(1)) return false;
        if (!server::rfbSendRect(&viewer, server::kEncodingTight, 0, 0, kOutW, kOutH, true)) return false;
        bytes = fanout.fill();
        return true;
    };
    for (int i = 0; i < 3; ++i)
        if (!frame()) {
            state.SkipWithError("encoding failed");
            return;
        }
    for (auto _ : state) frame();
    state.counters["update_bytes"] = double(bytes);
}

// Arguments: photo-like (1) or slide-like (0); JPEG quality.
BENCHMARK(BM_PresentFrame)
        ->ArgNames({"photo", "quality"})
        ->Args({1, 100})
        ->Args({1, 55})
        ->Args({0, 100})
        ->Args({0, 55})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
