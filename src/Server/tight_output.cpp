#include "Server/tight_output.h"

#include "Server/pixel_translate.h"
#include "Server/viewer_stats.h"

namespace zev::server {

namespace {

// The update being built as the Tight encoder's sink: JPEGs are compressed
// straight into its free room, bands are counted in its header.
class UpdateSink : public TightSink {
public:
    UpdateSink(UpdateBuffer& update, const EncodeParams& params) : update_(update), params_(params) {}
    bool put(const uint8_t* data, size_t n) override { return update_.append(data, n); }
    uint8_t* lend(size_t want, bool mayFlush, size_t* got) override {
        // Sending what is buffered first makes more room, unless only the
        // update's header is there: bands may still need to be counted in it.
        if (mayFlush && update_.room() < want && update_.fill() > kUpdateHeaderSize) update_.flush();
        *got = update_.room();
        return update_.tail();
    }
    bool take(size_t n) override { return update_.advance(n); }
    bool addBand() override {
        if (update_.addRects(1)) return true;
        encodeLog(params_, "Tight: rectangle split after the update's header went out\n");
        return false;
    }

private:
    UpdateBuffer& update_;
    const EncodeParams& params_;
};

}  // namespace

bool TightRectEncoder::writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    const int x = r.x, y = r.y, w = r.w, h = r.h;
    if (w <= 0 || h <= 0) return false;
    TightPixels pixels{nullptr, size_t(w) * 4, x, y, w, h};
    const ImageView frame = p.pixels.frame();
    if (frame.top != nullptr && frame.stride > 0 && x >= 0 && y >= 0 && x + w <= frame.width && y + h <= frame.height) {
        // The frame's own rows, read in place.
        pixels.data = frame.pixel(x, y);
        pixels.stride = size_t(frame.stride);
    } else {
        pixels.data = state.inputBuffer(w, h);
        if (pixels.data == nullptr) {
            encodeLog(p, "Tight: no memory for a %dx%d rectangle\n", w, h);
            return false;
        }
        // Black when the frame cannot be read: never the last rectangle's bytes.
        p.pixels.readFramePixels(state.input.data(), x, y, w, h);
    }
    TightViewerFormat format{p.format.depth, p.format.redMax, p.format.greenMax, p.format.blueMax};
    format.translation = p.pixels.translation();
    UpdateSink sink(update, p);
    const TightResult res = encodeRectTight(state, pixels, p.quality, format, sink);
    if (!res.ok) {
        encodeLog(p, "Tight: %dx%d rectangle not encoded\n", w, h);
        return false;
    }
    p.stats.rectsByEncoding[kEncodingTight] += res.rects;
    p.stats.bytesByEncoding[kEncodingTight] += static_cast<int64_t>(res.bytes);
    return true;
}

}  // namespace zev::server
