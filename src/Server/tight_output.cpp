#include "Server/tight_output.h"

#include "Server/output_thread.h"
#include "Server/pixel_translate.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"

namespace zev::server {

bool TightRectEncoder::writeRect(const EncodeRect& r, UpdateBuffer& update, const EncodeParams& p) {
    const int x = r.x, y = r.y, w = r.w, h = r.h;
    if (w <= 0 || h <= 0) return false;
    uint8_t* pixels = state.inputBuffer(w, h);
    if (pixels == nullptr) {
        rfbLog("rfbSendRectEncodingTight: no memory for a %dx%d rectangle\n", w, h);
        return false;
    }
    // Black when the frame cannot be read: never the last rectangle's bytes.
    p.pixels.readFramePixels(pixels, x, y, w, h);
    TightViewerFormat format{p.format.depth, p.format.redMax, p.format.greenMax, p.format.blueMax};
    format.translation = p.pixels.translation();
    staging_.clear();
    const TightResult res = encodeRectTight(state, {pixels, size_t(w) * 4, x, y, w, h}, p.quality, format, staging_);
    if (!res.ok) {
        rfbLog("rfbSendRectEncodingTight: %dx%d rectangle not encoded\n", w, h);
        return false;
    }
    if (res.rects > 1 && !update.addRects(unsigned(res.rects - 1))) {
        // The bands are rectangles of their own: the header must say so.
        rfbLog("rfbSendRectEncodingTight: rectangle split after the update's header went out\n");
        return false;
    }
    p.stats.rectsByEncoding[kEncodingTight] += res.rects;
    p.stats.bytesByEncoding[kEncodingTight] += static_cast<int64_t>(res.bytes);
    return update.append(staging_.data(), staging_.size());
}

int rfbSendRectEncodingTight(rfbClientRec* cl, int x, int y, int w, int h) {
    rfbInstallTightEncoder();
    return rfbSendRect(cl, kEncodingTight, x, y, w, h, cl->updateFill == 4);
}

TightEncoderState& rfbTightEncoderState(rfbClientRec* cl) {
    rfbInstallTightEncoder();
    return static_cast<TightRectEncoder&>(rfbEncoderFor(cl, kEncodingTight)).state;
}

void rfbInstallTightEncoder() {
    static std::once_flag once;
    std::call_once(once,
                   [] { rfbSetRectEncoder(kEncodingTight, [] { return std::make_unique<TightRectEncoder>(); }); });
}

}  // namespace zev::server
