#include "Server/output_thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "Server/capture_state.h"
#include "Server/pixel_source.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "Server/viewer_threads.h"

namespace zev::server {
namespace {

constexpr int kEncodingRaw = 0;
constexpr int kNewFBSizeStat = 12;  // "Screen Resize" in the statistics

struct EncoderEntry {
    RectEncoder encode = nullptr;
    RectCounter count = nullptr;
};

// One rectangle per rectangle of the region.
long countOne(const rfbClientRec*, int, int) { return 1; }

// Read by the output thread, which may outlive main(): never destroyed.
std::mutex& encodersMutex = *new std::mutex;
std::array<EncoderEntry, ViewerStats::kEncodings> encoders = [] {
    std::array<EncoderEntry, ViewerStats::kEncodings> a{};
    a[kEncodingRaw] = {rfbSendRectEncodingRaw, countOne};
    return a;
}();
std::array<std::atomic<bool>, ViewerStats::kEncodings> fallbackLogged{};

// Big-endian stores.
void put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Appends a 12-byte rectangle header, flushing first when it would not fit.
// False (nothing written) when even the empty buffer has no room for it.
bool appendHeader(rfbClientRec* cl, int x, int y, int w, int h, int32_t encoding) {
    if (!rfbUpdateRoom(cl, 12)) rfbSendUpdateBuf(cl);
    if (!rfbUpdateRoom(cl, 12)) {
        rfbLog("appendHeader: update buffer of %d bytes too small for a rectangle header\n", cl->updateCapacity);
        return false;
    }
    uint8_t* p = cl->updateBuffer.data() + cl->updateFill;
    put16(p, static_cast<unsigned>(x));
    put16(p + 2, static_cast<unsigned>(y));
    put16(p + 4, static_cast<unsigned>(w));
    put16(p + 6, static_cast<unsigned>(h));
    put32(p + 8, static_cast<uint32_t>(encoding));
    cl->updateFill += 12;
    return true;
}

// The encoder for the viewer's encoding (Raw when none is installed).
EncoderEntry encoderFor(int encoding) {
    {
        std::lock_guard<std::mutex> lock(encodersMutex);
        if (encoding >= 0 && encoding < ViewerStats::kEncodings && encoders[encoding].encode)
            return encoders[encoding];
        if (encoding >= 0 && encoding < ViewerStats::kEncodings && !fallbackLogged[encoding].exchange(true))
            rfbLog("Encoding %d not available: sending Raw\n", encoding);
        return encoders[kEncodingRaw];
    }
}

// Writes the trace line "<time> <where>:<line>".
void traceAt(const char* where, int line) {
    if (rfbTraceActive()) rfbTrace("%ld %s:%d\n", static_cast<long>(std::time(nullptr)), where, line);
}

}  // namespace

void rfbSetRectEncoder(int encoding, RectEncoder encode, RectCounter count) {
    if (encoding < 0 || encoding >= ViewerStats::kEncodings) return;
    std::lock_guard<std::mutex> lock(encodersMutex);
    encoders[encoding] = {encode, encode ? (count ? count : countOne) : nullptr};
}

int rfbSendRectEncodingRaw(rfbClientRec* cl, int x, int y, int w, int h) {
    const int B = cl->viewerFormat.bitsPerPixel / 8 * w;
    if (!appendHeader(cl, x, y, w, h, kEncodingRaw)) return 0;
    ++cl->stats.rectsByEncoding[kEncodingRaw];
    cl->stats.bytesByEncoding[kEncodingRaw] += 12 + B * h;
    if (w <= 0 || B <= 0) return 0;
    int n = std::min((cl->updateCapacity - cl->updateFill) / B, h);
    if (n <= 0) return 0;
    for (;;) {
        uint8_t* dst = cl->updateBuffer.data() + cl->updateFill;
        if (cl->pixelReader)
            cl->pixelReader(cl, dst, x, y, w, n);
        else
            std::memset(dst, 0, static_cast<size_t>(B) * n);  // no usable format: black, never stale bytes
        y += n;
        cl->updateFill += B * n;
        h -= n;
        if (h == 0) return 1;
        rfbSendUpdateBuf(cl);
        n = std::min((cl->updateCapacity - cl->updateFill) / B, h);
        if (n <= 0) {
            rfbLog("rfbSendRectEncodingRaw: send buffer too small for %d bytes per line\n", B);
            rfbCloseClient(cl);
            return 0;
        }
    }
}

int rfbSendScreenUpdateEncoding(rfbClientRec* cl) {
    const int s = std::max(cl->scaleFactor, 1);
    if (!appendHeader(cl, 0, 0, (s + rfbScreen.width - 1) / s, (s + rfbScreen.height - 1) / s, -223)) return 0;
    ++cl->stats.rectsByEncoding[kNewFBSizeStat];
    cl->stats.bytesByEncoding[kNewFBSizeStat] += 12;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return rfbSendUpdateBuf(cl);
}

int rfbSendLastRectMarker(rfbClientRec* cl) {
    if (!appendHeader(cl, 0, 0, 0, 0, -224)) return 0;
    ++cl->stats.lastRectCount;
    cl->stats.lastRectBytes += 12;
    return 1;
}

int rfbSendFramebufferUpdate(rfbClientRec* cl, const pixman_region16_t* region) {
    ++cl->stats.updateCount;
    int nBoxes = 0;
    const pixman_box16_t* boxes =
        pixman_region_rectangles(const_cast<pixman_region16_t*>(region), &nBoxes);
    const EncoderEntry enc = encoderFor(cl->chosenEncoding);
    long count = 0;
    for (int i = 0; i < nBoxes; ++i)
        count += enc.count(cl, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1);
    cl->updateFill = 0;
    if (!rfbUpdateRoom(cl, 4)) return 0;
    uint8_t* b = cl->updateBuffer.data();
    b[0] = 0;
    b[1] = 0;
    put16(b + 2, static_cast<unsigned>(count & 0xFFFF));
    cl->updateFill = 4;
    rfbBeginUpdate(cl);
    if (rfbTraceActive())
        rfbTrace("%ld %s:%d n=%ld encode=%d\n", static_cast<long>(std::time(nullptr)), "rfbSendFramebufferUpdate",
                 1222, static_cast<long>(nBoxes), cl->chosenEncoding);
    bool ok = true;
    for (int i = 0; i < nBoxes && ok; ++i) {
        const pixman_box16_t& r = boxes[i];
        ok = enc.encode(cl, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1) != 0;
    }
    if (ok) {
        traceAt("rfbSendFramebufferUpdate", 1286);
        if (count == 65535) ok = rfbSendLastRectMarker(cl) != 0;
    }
    if (!ok) {
        rfbAbandonUpdate(cl);
        rfbEndUpdate(cl);
        return 0;
    }
    rfbSendUpdateBuf(cl);
    rfbEndUpdate(cl);
    return 1;
}

void clientOutput(rfbClientRec* first) {
    PublishedFrame& frame = publishedFrame();
    // A run whose capture never starts ends with its viewers: stop waiting then.
    rfbWaitRun(-1, [first] { return startOutput || (first->viewerSocket < 0 && !rfbOtherViewersPresent(first)); });
    while (first->viewerSocket >= 0 || rfbOtherViewersPresent(first)) {
        std::unique_lock<std::mutex> lock(first->updateLock);
        if (!pixman_region_not_empty(&first->pendingRegion)) {
            first->updateSignal.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // Every frame published up to here is in this region.
        const uint64_t sequence = frame.published;
        pixman_region16_t region;
        pixman_region_init(&region);
        pixman_region_copy(&region, &first->pendingRegion);
        pixman_region_clear(&first->pendingRegion);
        traceAt("clientOutput", 1265);
        rfbSetPixelReader(first);
        rfbSendFramebufferUpdate(first, &region);
        pixman_region_fini(&region);
        lock.unlock();
        rfbFrameConsumed(sequence);
        traceAt("clientOutput", 1343);
    }
    // Nobody consumes frames any more: a waiting capture thread goes on to its stop.
    rfbFrameConsumed(frame.published);
}

}  // namespace zev::server
