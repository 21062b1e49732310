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

void BM_TightNoise(benchmark::State& s) {
    static const auto px = noiseFrame();
    encodeFrame(s, px, static_cast<int>(s.range(0)));
}

}  // namespace

BENCHMARK(BM_TightPhoto)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightSlide)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightNoise)->Arg(100)->Arg(55)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
