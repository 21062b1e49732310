// Tight encoder speed on a whole 1024x768 frame, photo-like and slide-like, at
// the presentation (100) and video (55) qualities.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Server/tight_encoder.h"
#include "bench_frames.h"

namespace {

using zev::bench::kH;
using zev::bench::kW;

// Random bytes: the worst case, far beyond any real screen.
std::vector<uint8_t> noiseFrame() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    std::mt19937 rng(9);
    for (auto& b : px) b = static_cast<uint8_t>(rng());
    return px;
}

// Encodes the frame once per iteration with a warm state.
void encodeFrame(benchmark::State& state, const std::vector<uint8_t>& px, int quality) {
    zev::server::TightEncoderState st;
    std::vector<uint8_t> update;
    const zev::server::TightPixels rect{px.data(), kW * 4u, 0, 0, kW, kH};
    size_t bytes = 0;
    for (auto _ : state) {
        update.clear();
        auto r = zev::server::encodeRectTight(st, rect, quality, {}, update);
        if (!r.ok) state.SkipWithError("encoding failed");
        bytes = update.size();
        benchmark::DoNotOptimize(update.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TightPhoto(benchmark::State& s) {
    static const auto px = zev::bench::photoFrame();
    encodeFrame(s, px, static_cast<int>(s.range(0)));
}
void BM_TightSlide(benchmark::State& s) {
    static const auto px = zev::bench::slideFrame();
    encodeFrame(s, px, static_cast<int>(s.range(0)));
}

// The screens of the page the screen bench scrolls, at 16 places spread over
// the scroll, encoded in turn: the scroll case's JPEG per picture, without
// capture or sockets.
void BM_TightPage(benchmark::State& state) {
    static const auto frames = [] {
        std::vector<std::vector<uint8_t>> f;
        for (int i = 0; i < 16; ++i) f.push_back(zev::bench::pageFrame(i * (zev::bench::kPageH - kH) / 16));
        return f;
    }();
    zev::server::TightEncoderState st;
    std::vector<uint8_t> update;
    size_t bytes = 0, n = 0;
    for (auto _ : state) {
        const auto& px = frames[n++ % frames.size()];
        update.clear();
        if (!zev::server::encodeRectTight(st, {px.data(), kW * 4u, 0, 0, kW, kH}, static_cast<int>(state.range(0)), {},
                                          update)
                     .ok)
            state.SkipWithError("encoding failed");
        bytes += update.size();
        benchmark::DoNotOptimize(update.data());
    }
    state.counters["bytes"] = n ? static_cast<double>(bytes) / static_cast<double>(n) : 0.0;
}

void BM_TightNoise(benchmark::State& s) {
    static const auto px = noiseFrame();
    encodeFrame(s, px, static_cast<int>(s.range(0)));
}

}  // namespace

BENCHMARK(BM_TightPhoto)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightSlide)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightPage)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightNoise)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
