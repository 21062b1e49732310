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

using EncoderEntry = EncoderTable::EncoderEntry;

// The encoders' log: the server log.
EncodeLog serverLog(LogSink& log) {
    return [&log](const char* text) { rfbLog(log, "%s", text); };
}

// Writes the trace line "<time> <where>:<line>".
void traceAt(ServerState& s, const char* where, int line) {
    if (s.sjclog.active()) s.sjclog.line("%ld %s:%d\n", static_cast<long>(std::time(nullptr)), where, line);
}

}  // namespace

void rfbSetRectEncoder(ServerState& s, int encoding, EncoderFactory make) {
    if (encoding < 0 || encoding >= ViewerStats::kEncodings) return;
    EncoderTable& table = s.encoderTable;
    std::lock_guard<std::mutex> lock(table.encodersMutex);
    table.encoders[encoding] = {std::move(make), ++table.encoderGeneration};
}

void rfbSetRectEncoderIfNone(ServerState& s, int encoding, EncoderFactory make) {
    if (encoding < 0 || encoding >= ViewerStats::kEncodings) return;
    EncoderTable& table = s.encoderTable;
    std::lock_guard<std::mutex> lock(table.encodersMutex);
    if (!table.encoders[encoding].make) table.encoders[encoding] = {std::move(make), ++table.encoderGeneration};
}

Encoder& rfbEncoderFor(rfbClientRec* cl, int encoding) {
    EncoderTable& table = cl->server.encoderTable;
    int slot = kEncodingRaw;
    EncoderEntry entry;
    {
        std::lock_guard<std::mutex> lock(table.encodersMutex);
        if (encoding >= 0 && encoding < ViewerStats::kEncodings) {
            if (table.encoders[encoding].make)
                slot = encoding;
            else if (encoding != kEncodingRaw && !table.fallbackLogged[encoding].exchange(true))
                rfbLog(cl->log, "Encoding %d not available: sending Raw\n", encoding);
        }
        entry = table.encoders[slot];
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
    ServerState& s = cl->server;
    Encoder& enc = rfbEncoderFor(cl, encoding);
    UpdateBuffer update = rfbUpdateFanout(s).builder(headerInBuffer);
    const FrameLease frame(s.capture.frame(), s.myReadPixelMutex);
    FramePixelSource pixels(frame.view(), *cl);
    const EncodeParams params{cl->viewerFormat, s.QualityValue.load(), pixels, cl->stats, serverLog(cl->log)};
    return enc.writeRect({x, y, w, h}, update, params) ? 1 : 0;
}

int rfbSendScreenUpdateEncoding(rfbClientRec* cl) {
    ServerState& s = cl->server;
    UpdateFanout& fanout = rfbUpdateFanout(s);
    // The frame's own size, never one divided by a viewer's scale: nothing
    // scales the pixels, so that would put the rectangles that follow outside
    // the frame every viewer (also one that never asked to scale) was told of.
    uint8_t rect[kRectHeaderSize];
    WireWriter out(rect, sizeof rect);
    out.rectHeader(0, 0, s.rfbScreen.width, s.rfbScreen.height, -223);
    if (!fanout.startUpdate(1) || !fanout.append(rect, sizeof rect)) {
        rfbLog(cl->log, "appendHeader: update buffer of %zu bytes too small for a rectangle header\n",
               fanout.capacity());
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
    UpdateFanout& fanout = rfbUpdateFanout(cl->server);
    if (!fanout.startUpdate(static_cast<unsigned>(count & 0xFFFF))) return false;
    UpdateBuffer update = fanout.builder(true);
    FramePixelSource pixels(frame, *cl);
    const EncodeParams params{cl->viewerFormat, cl->server.QualityValue.load(), pixels, stats, serverLog(cl->log)};
    bool ok = true;
    for (int i = 0; i < nBoxes && ok; ++i) {
        const pixman_box16_t& r = boxes[i];
        ok = enc.writeRect({r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1}, update, params);
    }
    if (ok) {
        traceAt(cl->server, "rfbSendFramebufferUpdate", 1286);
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
bool viewerWantsWholePicture(ServerState& s) {
    bool any = false;
    rfbClientIterator* it = rfbGetClientIterator(s);
    while (rfbClientRec* cl = rfbClientIteratorNext(it))
        if (cl->isOpen() && cl->protocolState == 4 && !cl->hadWholePicture) any = true;
    rfbReleaseClientIterator(it);
    return any;
}

// True when the region is the whole published frame.
bool isWholeFrame(ServerState& s, const pixman_region16_t* region) {
    PublishedFrame& f = s.capture.frame();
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
    ServerState& s = first->server;
    std::lock_guard<std::mutex> geometry(s.resolutionMutex);
    std::lock_guard<std::mutex> update(first->updateLock);
    const int W = s.rfbScreen.width, H = s.rfbScreen.height;
    s.announcedWidth = W;
    s.announcedHeight = H;
    s.announcedSizeSerial = s.capture.frame().sizeSerial.load();
    if (!first->wantsSizeChange) {
        // A viewer that cannot follow a size change cannot be served any more.
        rfbCloseClient(first);
        first->translation = PixelTranslation{};
        first->pixelReader = nullptr;
        return;
    }
    // Sized for the frame's pixels and the headers around them: a tiny frame
    // still takes the update header and the NewFBSize rectangle.
    if (!rfbReserveUpdateBuffer(s, W, H)) {
        rfbLog(s.log, "Screen Geometry Changed: no memory for a %dx%d update buffer\n", W, H);
        rfbCloseClient(first);
        return;
    }
    rfbBeginUpdate(s);
    const bool ok = rfbSendScreenUpdateEncoding(first) != 0;
    rfbEndUpdate(s);
    if (!ok) {
        rfbCloseClient(first);
        return;
    }
    rfbSetPendingRegion(first, W, H);
}

}  // namespace

int rfbSendFramebufferUpdate(rfbClientRec* cl, const pixman_region16_t* region) {
    ServerState& s = cl->server;
    ++cl->stats.updateCount;
    int nBoxes = 0;
    const pixman_box16_t* boxes = pixman_region_rectangles(const_cast<pixman_region16_t*>(region), &nBoxes);
    Encoder& enc = rfbEncoderFor(cl, cl->chosenEncoding);
    long count = 0;
    for (int i = 0; i < nBoxes; ++i) count += enc.rectCount(boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1);
    if (rfbUpdateFanout(s).capacity() < kUpdateHeaderSize) return 0;
    rfbBeginUpdate(s);
    if (s.sjclog.active())
        s.sjclog.line("%ld %s:%d n=%ld encode=%d\n", static_cast<long>(std::time(nullptr)), "rfbSendFramebufferUpdate",
                      1222, static_cast<long>(nBoxes), cl->chosenEncoding);
    bool ok = true;
    // The encoders read the published frame in place until the update is built.
    const FrameLease frame(s.capture.frame(), s.myReadPixelMutex);
    if (isWholeFrame(s, region))
        for (rfbClientRec* t : rfbUpdateViewers(s)) t->hadWholePicture = true;
    if (!enc.perViewer()) {
        // Encoded once: the same bytes go to every viewer. A viewer new to the
        // run's streams has an empty decoder, so the streams restart for all.
        const std::vector<rfbClientRec*> targets = rfbUpdateViewers(s);
        if (std::any_of(targets.begin(), targets.end(), [](const rfbClientRec* t) { return !t->joinedStreams; }))
            enc.resetStreams();
        ok = encodeUpdate(cl, enc, boxes, nBoxes, count, frame.view(), cl->stats);
        if (ok) {
            rfbSendUpdateBuf(s);
            for (rfbClientRec* t : targets) t->joinedStreams = true;
        } else {
            rfbAbandonUpdate(s);
        }
    } else {
        // The encoder's stream is mirrored by the viewer's decoder: each viewer
        // gets the update from its own encoder (in the first viewer's format).
        for (rfbClientRec* target : rfbUpdateViewers(s)) {
            rfbUpdateOnly(s, target);
            Encoder& own = target == cl ? enc : rfbEncoderFor(target, cl->chosenEncoding);
            if (encodeUpdate(cl, own, boxes, nBoxes, count, frame.view(), target->stats)) {
                rfbSendUpdateBuf(s);
            } else {
                rfbAbandonUpdate(s);
                ok = false;
            }
        }
        rfbUpdateOnly(s, nullptr);
    }
    rfbEndUpdate(s);
    return ok ? 1 : 0;
}

void clientOutput(rfbClientRec* first) {
    ServerState& s = first->server;
    PublishedFrame& frame = s.capture.frame();
    // A run whose capture never starts ends with its viewers: stop waiting then.
    rfbWaitRun(s, -1, [&s, first] { return s.startOutput || (!first->isOpen() && !rfbOtherViewersPresent(first)); });
    while (rfbRunContinues(first)) {
        // The viewers learn a new size before any update of it.
        if (frame.sizeSerial != s.announcedSizeSerial) {
            announceNewSize(first);
            // No update is encoded while the viewers take in the new size.
            std::this_thread::sleep_for(std::chrono::milliseconds(s.settings.geometrySettleMs));
            continue;
        }
        std::unique_lock<std::mutex> lock(first->updateLock);
        if (frame.sizeSerial != s.announcedSizeSerial) continue;  // rebuilt meanwhile
        if (viewerWantsWholePicture(s)) {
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
        traceAt(s, "clientOutput", 1265);
        rfbSetPixelReader(first);
        rfbSendFramebufferUpdate(first, &region);
        pixman_region_fini(&region);
        lock.unlock();
        // The next picture is taken only once this one has left: a newer
        // picture then replaces one not yet sent instead of queueing behind it.
        rfbWaitUpdatesSent(s, s.settings.viewerMaxWaitMs);
        s.capture.frameConsumed(sequence);
        s.capture.wake();
        traceAt(s, "clientOutput", 1343);
    }
    // Nobody consumes frames any more: a waiting capture thread goes on to its stop.
    s.capture.frameConsumed(frame.published);
}

}  // namespace zev::server
