#include "Server/output_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "Server/capture_state.h"
#include "Server/capture_thread.h"
#include "Server/pixel_source.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "Server/viewer_threads.h"
#include "Server/wire.h"
#include "platform/settings.h"

namespace zev::server {
namespace {

constexpr int kEncodingRaw = 0;
constexpr int kNewFBSizeStat = 12;  // "Screen Resize" in the statistics

// The installed encoders, a member of the server's state.
EncoderTable& table() { return srv().encoderTable; }
using EncoderEntry = EncoderTable::EncoderEntry;

// The encoders' log: the server log.
void serverLog(const char* text) { rfbLog("%s", text); }

// Writes the trace line "<time> <where>:<line>".
void traceAt(const char* where, int line) {
    if (srv().sjclog.active()) srv().sjclog.line("%ld %s:%d\n", static_cast<long>(std::time(nullptr)), where, line);
}

}  // namespace

void rfbSetRectEncoder(int encoding, EncoderFactory make) {
    if (encoding < 0 || encoding >= ViewerStats::kEncodings) return;
    std::lock_guard<std::mutex> lock(table().encodersMutex);
    table().encoders[encoding] = {std::move(make), ++table().encoderGeneration};
}

void rfbSetRectEncoderIfNone(int encoding, EncoderFactory make) {
    if (encoding < 0 || encoding >= ViewerStats::kEncodings) return;
    std::lock_guard<std::mutex> lock(table().encodersMutex);
    if (!table().encoders[encoding].make) table().encoders[encoding] = {std::move(make), ++table().encoderGeneration};
}

Encoder& rfbEncoderFor(rfbClientRec* cl, int encoding) {
    int slot = kEncodingRaw;
    EncoderEntry entry;
    {
        std::lock_guard<std::mutex> lock(table().encodersMutex);
        if (encoding >= 0 && encoding < ViewerStats::kEncodings) {
            if (table().encoders[encoding].make)
                slot = encoding;
            else if (encoding != kEncodingRaw && !table().fallbackLogged[encoding].exchange(true))
                rfbLog("Encoding %d not available: sending Raw\n", encoding);
        }
        entry = table().encoders[slot];
    }
    auto& own = cl->encoders[slot];
    if (!own.encoder || own.generation != entry.generation) {
        own.encoder = entry.make ? entry.make() : nullptr;
        if (!own.encoder) own.encoder = std::make_unique<RawEncoder>();
        own.generation = entry.generation;
    }
    return *own.encoder;
}

int rfbSendRect(rfbClientRec* cl, int encoding, int x, int y, int w, int h, bool headerInBuffer) {
    Encoder& enc = rfbEncoderFor(cl, encoding);
    UpdateBuffer update = rfbUpdateFanout().builder(headerInBuffer);
    const FrameLease frame(srv().capture.frame(), srv().myReadPixelMutex);
    FramePixelSource pixels(frame.view(), *cl);
    const EncodeParams params{cl->viewerFormat, srv().QualityValue.load(), pixels, cl->stats, serverLog};
    return enc.writeRect({x, y, w, h}, update, params) ? 1 : 0;
}

int rfbSendScreenUpdateEncoding(rfbClientRec* cl) {
    UpdateFanout& fanout = rfbUpdateFanout();
    // The frame's own size, never one divided by a viewer's scale: nothing
    // scales the pixels, so that would put the rectangles that follow outside
    // the frame every viewer (also one that never asked to scale) was told of.
    uint8_t rect[kRectHeaderSize];
    WireWriter out(rect, sizeof rect);
    out.rectHeader(0, 0, srv().rfbScreen.width, srv().rfbScreen.height, -223);
    if (!fanout.startUpdate(1) || !fanout.append(rect, sizeof rect)) {
        rfbLog("appendHeader: update buffer of %zu bytes too small for a rectangle header\n", fanout.capacity());
        return 0;
    }
    ++cl->stats.rectsByEncoding[kNewFBSizeStat];
    cl->stats.bytesByEncoding[kNewFBSizeStat] += 12;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fanout.send();
    return 1;
}

namespace {

// Builds the update of `boxes` with `enc` in the fan-out's buffer (the
// header first) and sends it to the update's viewers as it fills. False when the
// encoder failed; the caller then abandons the update.
bool encodeUpdate(rfbClientRec* cl, Encoder& enc, const pixman_box16_t* boxes, int nBoxes, long count,
                  const ImageView& frame, ViewerStats& stats) {
    UpdateFanout& fanout = rfbUpdateFanout();
    if (!fanout.startUpdate(static_cast<unsigned>(count & 0xFFFF))) return false;
    UpdateBuffer update = fanout.builder(true);
    FramePixelSource pixels(frame, *cl);
    const EncodeParams params{cl->viewerFormat, srv().QualityValue.load(), pixels, stats, serverLog};
    bool ok = true;
    for (int i = 0; i < nBoxes && ok; ++i) {
        const pixman_box16_t& r = boxes[i];
        ok = enc.writeRect({r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1}, update, params);
    }
    if (ok) {
        traceAt("rfbSendFramebufferUpdate", 1286);
        if (count == 65535) {
            // The LastRect marker.
            ok = update.rectHeader(0, 0, 0, 0, -224);
            if (ok) {
                ++stats.lastRectCount;
                stats.lastRectBytes += 12;
            }
        }
    }
    return ok;
}

// True when a viewer past its handshake has not had a whole picture yet (it
// missed the run's first one, or joined later). Output thread only.
bool viewerWantsWholePicture() {
    bool any = false;
    rfbClientIterator* it = rfbGetClientIterator();
    while (rfbClientRec* cl = rfbClientIteratorNext(it))
        if (cl->viewerSocket >= 0 && cl->protocolState == 4 && !cl->hadWholePicture) any = true;
    rfbReleaseClientIterator(it);
    return any;
}

// True when the region is the whole published frame.
bool isWholeFrame(const pixman_region16_t* region) {
    PublishedFrame& f = srv().capture.frame();
    int w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(f.handUpdateMutex);
        w = f.width;
        h = f.height;
    }
    const pixman_box16_t* e = pixman_region_extents(const_cast<pixman_region16_t*>(region));
    return pixman_region_n_rects(const_cast<pixman_region16_t*>(region)) == 1 && e->x1 == 0 && e->y1 == 0 &&
           e->x2 == w && e->y2 == h;
}

// Tells the viewers the size of the capture thread's last published rebuild
// (NewFBSize to every viewer past its handshake) and fits the first viewer's
// buffers and pending region to it. Takes the geometry mutex (ServerInit
// carries the announced size, so each viewer learns every size exactly once),
// then the first viewer's updateLock.
void announceNewSize(rfbClientRec* first) {
    std::lock_guard<std::mutex> geometry(srv().resolutionMutex);
    std::lock_guard<std::mutex> update(first->updateLock);
    const int W = srv().rfbScreen.width, H = srv().rfbScreen.height;
    srv().announcedWidth = W;
    srv().announcedHeight = H;
    srv().announcedSizeSerial = srv().capture.frame().sizeSerial.load();
    if (!first->wantsSizeChange) {
        // A viewer that cannot follow a size change cannot be served any more.
        rfbCloseClient(first);
        first->translation = PixelTranslation{};
        first->pixelReader = nullptr;
        return;
    }
    bool ok = true;
    try {
        first->rowBuffer.assign(static_cast<size_t>(W) * 4, 0);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Sized for the frame's pixels and the headers around them: a tiny frame
    // still takes the update header and the NewFBSize rectangle.
    if (!ok || !rfbReserveUpdateBuffer(W, H)) {
        rfbLog("Screen Geometry Changed: no memory for a %dx%d update buffer\n", W, H);
        rfbCloseClient(first);
        return;
    }
    rfbBeginUpdate();
    ok = rfbSendScreenUpdateEncoding(first) != 0;
    rfbEndUpdate();
    if (!ok) {
        rfbCloseClient(first);
        return;
    }
    if (first->scaleFactor == 1) first->scaleRowBytes = W * 4;
    rfbSetPendingRegion(first, W, H);
}

}  // namespace

int rfbSendFramebufferUpdate(rfbClientRec* cl, const pixman_region16_t* region) {
    ++cl->stats.updateCount;
    int nBoxes = 0;
    const pixman_box16_t* boxes = pixman_region_rectangles(const_cast<pixman_region16_t*>(region), &nBoxes);
    Encoder& enc = rfbEncoderFor(cl, cl->chosenEncoding);
    long count = 0;
    for (int i = 0; i < nBoxes; ++i) count += enc.rectCount(boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1);
    if (rfbUpdateFanout().capacity() < kUpdateHeaderSize) return 0;
    rfbBeginUpdate();
    if (srv().sjclog.active())
        srv().sjclog.line("%ld %s:%d n=%ld encode=%d\n", static_cast<long>(std::time(nullptr)),
                          "rfbSendFramebufferUpdate", 1222, static_cast<long>(nBoxes), cl->chosenEncoding);
    bool ok = true;
    // The encoders read the published frame in place until the update is built.
    const FrameLease frame(srv().capture.frame(), srv().myReadPixelMutex);
    if (isWholeFrame(region))
        for (rfbClientRec* t : rfbUpdateViewers()) t->hadWholePicture = true;
    if (!enc.perViewer()) {
        // Encoded once: the same bytes go to every viewer. A viewer new to the
        // run's streams has an empty decoder, so the streams restart for all.
        const std::vector<rfbClientRec*> targets = rfbUpdateViewers();
        if (std::any_of(targets.begin(), targets.end(), [](const rfbClientRec* t) { return !t->joinedStreams; }))
            enc.resetStreams();
        ok = encodeUpdate(cl, enc, boxes, nBoxes, count, frame.view(), cl->stats);
        if (ok) {
            rfbSendUpdateBuf();
            for (rfbClientRec* t : targets) t->joinedStreams = true;
        } else {
            rfbAbandonUpdate();
        }
    } else {
        // The encoder's stream is mirrored by the viewer's decoder: each viewer
        // gets the update from its own encoder (in the first viewer's format).
        for (rfbClientRec* target : rfbUpdateViewers()) {
            rfbUpdateOnly(target);
            Encoder& own = target == cl ? enc : rfbEncoderFor(target, cl->chosenEncoding);
            if (encodeUpdate(cl, own, boxes, nBoxes, count, frame.view(), target->stats)) {
                rfbSendUpdateBuf();
            } else {
                rfbAbandonUpdate();
                ok = false;
            }
        }
        rfbUpdateOnly(nullptr);
    }
    rfbEndUpdate();
    return ok ? 1 : 0;
}

void clientOutput(rfbClientRec* first) {
    PublishedFrame& frame = srv().capture.frame();
    // A run whose capture never starts ends with its viewers: stop waiting then.
    rfbWaitRun(-1,
               [first] { return srv().startOutput || (first->viewerSocket < 0 && !rfbOtherViewersPresent(first)); });
    while (rfbRunContinues(first)) {
        // The viewers learn a new size before any update of it.
        if (frame.sizeSerial != srv().announcedSizeSerial) {
            announceNewSize(first);
            // No update is encoded while the viewers take in the new size.
            std::this_thread::sleep_for(std::chrono::milliseconds(srv().settings.geometrySettleMs));
            continue;
        }
        std::unique_lock<std::mutex> lock(first->updateLock);
        if (frame.sizeSerial != srv().announcedSizeSerial) continue;  // rebuilt meanwhile
        if (viewerWantsWholePicture()) {
            // A viewer that completed its handshake gets the whole picture at once.
            std::lock_guard<std::mutex> frameLock(frame.handUpdateMutex);
            if (frame.width > 0 && frame.height > 0) rfbSetPendingRegion(first, frame.width, frame.height);
        }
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
        // The next picture is taken only once this one has left: a newer
        // picture then replaces one not yet sent instead of queueing behind it.
        rfbWaitUpdatesSent(srv().settings.viewerMaxWaitMs);
        srv().capture.frameConsumed(sequence);
        srv().capture.wake();
        traceAt("clientOutput", 1343);
    }
    // Nobody consumes frames any more: a waiting capture thread goes on to its stop.
    srv().capture.frameConsumed(frame.published);
}

}  // namespace zev::server
