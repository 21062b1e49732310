// Tight encoder speed on a whole 1024x768 frame, photo-like and slide-like, at
// the presentation (100) and video (55) qualities.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Server/tight_encoder.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 768;

// Puts one server-format pixel (bytes B, G, R, X).
void put(std::vector<uint8_t>& px, int x, int y, int r, int g, int b) {
  auto c = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
  p[0] = c(b), p[1] = c(g), p[2] = c(r), p[3] = 0;
}

// Smooth gradients with sensor-like noise.
std::vector<uint8_t> photoFrame() {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double t = std::sin(x * 0.011) * std::cos(y * 0.017);
      put(px, x, y, static_cast<int>(120 + 90 * t + noise(rng)),
          static_cast<int>(x * 200 / kW + 30 + noise(rng)),
          static_cast<int>(y * 180 / kH + 40 * t + noise(rng)));
    }
  return px;
}

// Flat background, coloured boxes and rows of small dark glyph-like strokes.
std::vector<uint8_t> slideFrame() {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
  std::mt19937 rng(5);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) put(px, x, y, 245, 245, 240);
  for (int y = 40; y < 120; ++y)
    for (int x = 0; x < kW; ++x) put(px, x, y, 30, 60, 140);
  for (int y = 500; y < 700; ++y)
    for (int x = 600; x < 960; ++x) put(px, x, y, 200, 90, 40);
  for (int line = 0; line < 14; ++line) {
    int top = 160 + line * 24;
    for (int x = 80; x < 880; x += 9) {
      if (rng() % 7 == 0) continue;  // word gaps
      unsigned glyph = rng();
      for (int dy = 0; dy < 14; ++dy)
        for (int dx = 0; dx < 7; ++dx)
          if ((glyph >> ((dy * 7 + dx) % 31)) & 1 && (dx == 0 || dy % 6 == 0 || dx == 6))
            put(px, x + dx, top + dy, 20, 20, 25);
    }
  }
  return px;
}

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
  static const auto px = photoFrame();
  encodeFrame(s, px, static_cast<int>(s.range(0)));
}
void BM_TightSlide(benchmark::State& s) {
  static const auto px = slideFrame();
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
