// Encode cost of a whole 1024x768 frame, photo-like and slide-like: RRE,
// CoRRE and Zlib beside Tight at the presentation (100) and video (55)
// qualities. allocs_per_frame counts heap allocations of a warm encoder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "Server/encoder.h"
#include "Server/rfb_log.h"
#include "Server/rre_encoder.h"
#include "Server/tight_encoder.h"
#include "Server/zlib_encoder.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kW = 1024;
constexpr int kH = 768;

void* countingRealloc(void* p, size_t n) {
    ++allocations;
    return std::realloc(p, n);
}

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
            put(px, x, y, static_cast<int>(120 + 90 * t + noise(rng)), static_cast<int>(x * 200 / kW + 30 + noise(rng)),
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
            if (rng() % 7 == 0) continue;
            unsigned glyph = rng();
            for (int dy = 0; dy < 14; ++dy)
                for (int dx = 0; dx < 7; ++dx)
                    if ((glyph >> ((dy * 7 + dx) % 31)) & 1 && (dx == 0 || dy % 6 == 0 || dx == 6))
                        put(px, x + dx, top + dy, 20, 20, 25);
        }
    }
    return px;
}

const std::vector<uint8_t>& frame(int which) {
    static const auto photo = photoFrame();
    static const auto slide = slideFrame();
    return which == 0 ? photo : slide;
}

// The frame as the pixel source gives it to a viewer of the server's format.
class FrameSource : public zev::server::PixelSource {
public:
    explicit FrameSource(const std::vector<uint8_t>& px) : px_(px) {}
    bool readPixels(uint8_t* dst, int x, int y, int w, int h) override {
        for (int row = 0; row < h; ++row)
            std::memcpy(dst + size_t(row) * w * 4, &px_[(size_t(y + row) * kW + x) * 4], size_t(w) * 4);
        return true;
    }
    bool readFramePixels(uint8_t* dst, int x, int y, int w, int h) override { return readPixels(dst, x, y, w, h); }
    const zev::server::PixelTranslation* translation() const override { return nullptr; }

private:
    const std::vector<uint8_t>& px_;
};

// Encodes the whole frame once per iteration with a warm encoder; the
// update buffer is "sent" (dropped) whenever it fills.
void encodeFrame(benchmark::State& state, zev::server::Encoder& enc, int which) {
    FrameSource src(frame(which));
    std::vector<uint8_t> buf(size_t(kW) * kH * 4 + 64);
    int fill = 0;
    size_t bytes = 0;
    zev::server::UpdateBuffer update(buf, fill, [&] { bytes += size_t(fill); }, false);
    zev::server::ViewerStats stats{};
    const zev::server::PixelFormat format;
    const zev::server::EncodeParams params{format, 100, src, stats};
    long allocs = 0;
    auto once = [&] {
        bytes = 0;
        fill = 0;
        const long before = allocations.load();
        if (!enc.writeRect({0, 0, kW, kH}, update, params)) state.SkipWithError("encoding failed");
        allocs += allocations.load() - before;
        bytes += size_t(fill);
    };
    once();  // warm: buffers grown, stream set up
    allocs = 0;
    long frames = 0;
    for (auto _ : state) {
        once();
        ++frames;
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_frame"] = frames ? double(allocs) / double(frames) : 0.0;
}

void BM_RRE(benchmark::State& s) {
    zev::server::RreEncoder enc(false);
    enc.reallocFn = countingRealloc;
    encodeFrame(s, enc, int(s.range(0)));
}
void BM_CoRRE(benchmark::State& s) {
    zev::server::RreEncoder enc(true);
    enc.reallocFn = countingRealloc;
    encodeFrame(s, enc, int(s.range(0)));
}
void BM_Zlib(benchmark::State& s) {
    zev::server::ZlibEncoder enc;
    enc.reallocFn = countingRealloc;
    encodeFrame(s, enc, int(s.range(0)));
}

// Tight's own entry point, as in its benchmark, for the comparison.
void BM_Tight(benchmark::State& state) {
    const auto& px = frame(int(state.range(0)));
    const int quality = int(state.range(1));
    zev::server::TightEncoderState st;
    std::vector<uint8_t> out;
    const zev::server::TightPixels rect{px.data(), kW * 4u, 0, 0, kW, kH};
    size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        if (!zev::server::encodeRectTight(st, rect, quality, {}, out).ok) state.SkipWithError("encoding failed");
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

// Argument 0: photo-like, 1: slide-like.
BENCHMARK(BM_RRE)->ArgName("slide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoRRE)->ArgName("slide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->ArgName("slide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tight)->ArgNames({"slide", "quality"})->Args({0, 100})->Args({0, 55})->Args({1, 100})->Args({1, 55})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
