// Cost of one capture cycle's picture work: scaling a 1920x1080 capture into
// the 1024x768 output frame with bars, painting the pointer, and translating
// the published frame for viewers of other pixel formats.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Server/cursor_overlay.h"
#include "Server/frame_scaler.h"
#include "Server/geometry.h"
#include "Server/pixel_translate.h"

namespace {

using namespace zev::server;

// A capture with some structure (gradients), so no path sees flat memory.
std::vector<uint32_t> makeCapture(int w, int h) {
    std::vector<uint32_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint32_t((x * 7) ^ (y * 13)) * 0x010305u;
    return p;
}

void scaleCase(benchmark::State& state, int cw, int ch, int ow, int oh) {
    auto capture = makeCapture(cw, ch);
    const auto g = computeOutputGeometry(cw, ch, ow, oh);
    FrameScaler scaler;
    const ImageView src = topDownView(reinterpret_cast<uint8_t*>(capture.data()), cw, ch);
    for (auto _ : state) {
        scaler.scale(src, *g);
        benchmark::DoNotOptimize(scaler.frame(ow, oh));
    }
}

void BM_Scale1920x1080To1024x768(benchmark::State& state) { scaleCase(state, 1920, 1080, 1024, 768); }
void BM_Scale1440x900To1024x768(benchmark::State& state) { scaleCase(state, 1440, 900, 1024, 768); }
void BM_Copy1024x768ExactFit(benchmark::State& state) { scaleCase(state, 1024, 768, 1024, 768); }

CursorOverlay& overlayWithCursor(int side) {
    static CursorOverlay overlay;
    std::vector<uint32_t> img(size_t(side) * side);
    for (size_t i = 0; i < img.size(); ++i) img[i] = (i % 3 ? 0xFF000000u : 0x80FFFFFFu) | uint32_t(i);
    overlay.rfbIsCursorChange(900, 500, 1);
    overlay.loadCurrentCursorData(img, side, side, 4, 4, 1);
    return overlay;
}

void BM_PaintCursor64(benchmark::State& state) {
    auto capture = makeCapture(1920, 1080);
    CursorOverlay& overlay = overlayWithCursor(64);
    const ImageView view = topDownView(reinterpret_cast<uint8_t*>(capture.data()), 1920, 1080);
    for (auto _ : state) {
        overlay.paint(view, 0, 0);
        benchmark::ClobberMemory();
    }
}

// The pure part of a capture cycle: pointer, then scale.
void BM_CaptureCycle1920x1080(benchmark::State& state) {
    auto capture = makeCapture(1920, 1080);
    CursorOverlay& overlay = overlayWithCursor(64);
    const auto g = computeOutputGeometry(1920, 1080, 1024, 768);
    FrameScaler scaler;
    const ImageView view = topDownView(reinterpret_cast<uint8_t*>(capture.data()), 1920, 1080);
    for (auto _ : state) {
        overlay.paint(view, 0, 0);
        scaler.scale(view, *g);
        benchmark::DoNotOptimize(scaler.frame(1024, 768));
    }
}

// Translating the whole 1024x768 published frame for one viewer format.
void translateCase(benchmark::State& state, const PixelFormat& viewer) {
    auto frame = makeCapture(1024, 768);
    const PixelFormat server{};
    const auto setup = chooseTranslation(server, viewer);
    std::vector<uint8_t> out(setup.translation.rectBytes(1024, 768));
    const ImageView view = topDownView(reinterpret_cast<uint8_t*>(frame.data()), 1024, 768);
    for (auto _ : state) {
        readFrameRect(view, 0, 0, 1024, 768, setup.translation, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_TranslateNone(benchmark::State& state) { translateCase(state, PixelFormat{}); }
void BM_TranslateTo16(benchmark::State& state) {
    translateCase(state, PixelFormat{16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {0, 0, 0}});
}
void BM_TranslateTo32BigEndian(benchmark::State& state) {
    translateCase(state, PixelFormat{32, 24, 1, 1, 255, 255, 255, 16, 8, 0, {0, 0, 0}});
}
void BM_TranslateToBGR233(benchmark::State& state) { translateCase(state, BGR233Format); }

}  // namespace

BENCHMARK(BM_Scale1920x1080To1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale1440x900To1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy1024x768ExactFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintCursor64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureCycle1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateTo16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateTo32BigEndian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateToBGR233)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
