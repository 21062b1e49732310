// One capture cycle as the capture thread runs it: read-back of a 1920 x 1080
// screen (in-memory, and a private Xvfb through MIT-SHM), the pointer painted,
// the uniform scale into a 1024 x 768 frame with black bars, and the publish
// into the frame the encoders read. Reports ms per cycle and the C++
// allocations a steady cycle makes (expected 0; the X library's own reply
// buffers are not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/geometry.h"
#include "Server/rfb_client.h"
#include "Server/screen_geometry.h"
#include "Server/server_state.h"
#include "alloc_count.h"
#include "capture_setup.h"
#include "platform/capture_services.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_display_modes.h"
#include "platform/linux/x11_screen_reader.h"
#include "platform/memory/memory_cursor_source.h"
#include "platform/memory/memory_screen_reader.h"
#include "support/xserver.h"

namespace {

using namespace zev;
using zev::bench::allocations;

using bench::kScreenH;
using bench::kScreenW;

// Runs capture cycles on the given services: build the frame, publish it.
void runCycles(benchmark::State& state, const platform::CaptureServices& services) {
    bench::WholeScreenCapture run(services);
    auto& [screenServer, geo, area, capture] = run;
    server::rfbClientRec viewer{screenServer.state()};  // the check touches it only when it rebuilds
    // Warm-up: buffers reach their size, the cursor image is fetched.
    for (int i = 0; i < 3; ++i) {
        if (!capture.buildFrame(geo, area)) {
            state.SkipWithError("capture failed");
            return;
        }
        capture.publish();
    }
    const long before = allocations;
    for (auto _ : state) {
        // The per-cycle geometry check (nothing changes, so it never rebuilds).
        if (state.range(0)) {
            bool changed = false;
            if (server::CheckForScreenResolutionChange(screenServer.state(), changed, &viewer)) {
                state.SkipWithError("unexpected rebuild");
                break;
            }
        }
        capture.buildFrame(geo, area);
        capture.publish();
    }
    state.counters["allocs_per_cycle"] =
            benchmark::Counter(double(allocations - before) / double(std::max<int64_t>(state.iterations(), 1)));
}

void BM_CaptureCycleMemory(benchmark::State& state) {
    auto screen = std::make_shared<platform::MemoryScreenReader>(kScreenW, kScreenH);
    screen->fill({0, 0, kScreenW, kScreenH}, 0x336699);
    screen->fill({100, 100, 800, 600}, 0xCC8800);
    const platform::CaptureServices services{screen, bench::whitePointer(), nullptr, nullptr};
    runCycles(state, services);
}

void BM_CaptureCycleXvfb(benchmark::State& state) {
    auto server = test::XServer::xvfb(kScreenW, kScreenH, 24);
    if (!server.ok()) {
        state.SkipWithError(("Xvfb did not start: " + server.error()).c_str());
        return;
    }
    auto screen = std::make_shared<platform::X11ScreenReader>(server.display());
    auto cursor = std::make_shared<platform::X11CursorSource>(server.display());
    if (!screen->ok() || !screen->usesSharedMemory()) {
        state.SkipWithError("no MIT-SHM read-back");
        return;
    }
    auto display = std::make_shared<platform::X11DisplayModes>(server.display());
    const platform::CaptureServices services{screen, cursor->ok() ? cursor : nullptr, nullptr,
                                             display->ok() ? display : nullptr};
    runCycles(state, services);
}

// Argument 1: with the per-cycle geometry check.
BENCHMARK(BM_CaptureCycleMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureCycleXvfb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
