#include "Server/tight_output.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Server/capture_state.h"
#include "Server/image_view.h"
#include "Server/output_thread.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "Server/tight_encoder.h"

namespace zev::server {
namespace {

// Copies rectangle (x, y, w, h) of the published frame, top row first, into
// dst as the frame's own 32-bit pixels (no translation: Tight takes BGRX).
// Black when there is no frame or the rectangle is not inside it; dst is
// left as it is while a geometry change holds the geometry mutex.
void readFrameBGRX(uint8_t* dst, int x, int y, int w, int h) {
    const size_t rowBytes = size_t(w) * 4;
    PublishedFrame& f = publishedFrame();
    std::lock_guard<std::mutex> frameLock(f.handUpdateMutex);
    std::unique_lock<std::mutex> geometry(resolutionMutex, std::try_to_lock);
    if (!geometry.owns_lock()) return;
    if (f.main_size == 0 || x < 0 || y < 0 || x + w > f.width || y + h > f.height ||
        f.main_buff.size() < size_t(f.width) * f.height * 4) {
        std::memset(dst, 0, rowBytes * h);
        return;
    }
    const ImageView frame = bottomUpView(f.main_buff.data(), f.width, f.height);
    for (int row = 0; row < h; ++row) std::memcpy(dst + row * rowBytes, frame.pixel(x, y + row), rowBytes);
}

// Big-endian 16-bit store.
void put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Where the glue is in the update under way: whether its header (and so its
// rectangle count) is still in the buffer, not yet written to the viewers.
struct UpdateCursor {
    int update = -1;
    bool headerInBuffer = false;
};

}  // namespace

struct TightViewerState {
    TightEncoderState encoder;
    std::vector<uint8_t> staging;  // the rectangle's bytes before they enter the update buffer
    UpdateCursor cursor;
};

void TightViewerStateFree::operator()(TightViewerState* state) const { delete state; }

int rfbSendRectEncodingTight(rfbClientRec* cl, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    if (!cl->tight) cl->tight.reset(new TightViewerState);
    TightViewerState& t = *cl->tight;
    const int update = cl->stats.updateCount;
    if (t.cursor.update != update) {
        // First rectangle of this update: the buffer holds exactly its header.
        t.cursor.update = update;
        t.cursor.headerInBuffer = cl->updateFill == 4;
    }
    uint8_t* pixels = t.encoder.inputBuffer(w, h);
    if (pixels == nullptr) {
        rfbLog("rfbSendRectEncodingTight: no memory for a %dx%d rectangle\n", w, h);
        return 0;
    }
    readFrameBGRX(pixels, x, y, w, h);
    const PixelFormat& pf = cl->viewerFormat;
    const TightViewerFormat format{pf.depth, pf.redMax, pf.greenMax, pf.blueMax};
    t.staging.clear();
    const TightResult r = encodeRectTight(t.encoder, {pixels, size_t(w) * 4, x, y, w, h}, QualityValue.load(),
                                          format, t.staging);
    if (!r.ok) {
        rfbLog("rfbSendRectEncodingTight: %dx%d rectangle not encoded\n", w, h);
        return 0;
    }
    if (r.rects > 1) {
        // The bands are rectangles of their own: the header must say so.
        if (!t.cursor.headerInBuffer) {
            rfbLog("rfbSendRectEncodingTight: rectangle split after the update's header went out\n");
            return 0;
        }
        uint8_t* head = cl->updateBuffer.data();
        const unsigned count = unsigned(head[2] << 8 | head[3]) + unsigned(r.rects - 1);
        if (count >= 65535) {
            rfbLog("rfbSendRectEncodingTight: too many rectangles in one update\n");
            return 0;
        }
        put16(head + 2, count);
    }
    cl->stats.rectsByEncoding[kEncodingTight] += r.rects;
    cl->stats.bytesByEncoding[kEncodingTight] += static_cast<int64_t>(r.bytes);
    // Copy in portions of at most the buffer's capacity, flushing when full.
    size_t done = 0;
    while (done < t.staging.size()) {
        int room = cl->updateCapacity - cl->updateFill;
        if (room <= 0) {
            rfbSendUpdateBuf(cl);
            t.cursor.headerInBuffer = false;
            room = cl->updateCapacity - cl->updateFill;
            if (room <= 0) return 0;
        }
        const size_t n = std::min(size_t(room), t.staging.size() - done);
        std::memcpy(cl->updateBuffer.data() + cl->updateFill, t.staging.data() + done, n);
        cl->updateFill += static_cast<int>(n);
        done += n;
    }
    return 1;
}

TightEncoderState& rfbTightEncoderState(rfbClientRec* cl) {
    if (!cl->tight) cl->tight.reset(new TightViewerState);
    return cl->tight->encoder;
}

void rfbInstallTightEncoder() { rfbSetRectEncoder(kEncodingTight, rfbSendRectEncodingTight, nullptr); }

}  // namespace zev::server
