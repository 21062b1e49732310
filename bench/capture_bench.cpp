// One read-back of a 1920 x 1080 screen: from a private Xvfb through MIT-SHM,
// through plain GetImage, and from the in-memory screen (the floor: one copy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/linux/x11_screen_reader.h"
#include "platform/memory/memory_screen_reader.h"
#include "support/xserver.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Reads the whole screen once per iteration into a frame buffer.
void readFrames(benchmark::State& state, zev::platform::ScreenReader& reader) {
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        const auto part = reader.read({0, 0, kWidth, kHeight}, frame.data(), kWidth * 4);
        if (part.width != kWidth || part.height != kHeight) {
            state.SkipWithError("read-back failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void BM_ReadBackXvfb(benchmark::State& state, bool shm) {
    auto server = shm ? zev::test::XServer::xvfb(kWidth, kHeight, 24)
                      : zev::test::XServer::xvfb(kWidth, kHeight, 24, {"-extension", "MIT-SHM"});
    if (!server.ok()) {
        state.SkipWithError(("Xvfb did not start: " + server.error()).c_str());
        return;
    }
    zev::platform::X11ScreenReader reader(server.display());
    if (reader.usesSharedMemory() != shm) {
        state.SkipWithError("shared memory is not as asked");
        return;
    }
    readFrames(state, reader);
}

void BM_ReadBackMemory(benchmark::State& state) {
    zev::platform::MemoryScreenReader reader(kWidth, kHeight);
    reader.fill({0, 0, kWidth, kHeight}, 0x336699);
    readFrames(state, reader);
}

BENCHMARK_CAPTURE(BM_ReadBackXvfb, shm, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadBackXvfb, get_image, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
