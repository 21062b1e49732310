// Encode cost of a whole 1024x768 frame, photo-like and slide-like: RRE,
// CoRRE and Zlib beside Tight at the presentation (100) and video (55)
// qualities. allocs_per_frame counts the heap allocations of a warm encoder
// per frame: operator new, the encoders' buffer growth and the deflate
// stream's own allocations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Server/encoder.h"
#include "Server/rre_encoder.h"
#include "Server/tight_encoder.h"
#include "Server/viewer_stats.h"
#include "Server/zlib_encoder.h"
#include "alloc_count.h"
#include "bench_frames.h"

namespace {

using zev::bench::allocations;
using zev::bench::kH;
using zev::bench::kW;

void* countingRealloc(void* p, size_t n) {
    ++allocations;
    return std::realloc(p, n);
}

// The deflate stream's own allocations count too.
voidpf countingZalloc(voidpf, uInt items, uInt size) {
    ++allocations;
    return std::calloc(items, size);
}
void freeZ(voidpf, voidpf p) { std::free(p); }
int countingInit(z_stream* s, int level) {
    s->zalloc = countingZalloc;
    s->zfree = freeZ;
    return zev::server::ZlibEncoder::defaultInit(s, level);
}

const std::vector<uint8_t>& frame(int which) {
    static const auto photo = zev::bench::photoFrame();
    static const auto slide = zev::bench::slideFrame();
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
    zev::server::UpdateBuffer update(
            buf, fill, [&] { bytes += size_t(fill); }, false);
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
    enc.initFn = countingInit;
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
BENCHMARK(BM_Tight)
        ->ArgNames({"slide", "quality"})
        ->Args({0, 100})
        ->Args({0, 55})
        ->Args({1, 100})
        ->Args({1, 55})
        ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
