#include "Server/viewer_threads.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Server/capture_state.h"
#include "Server/encoder.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/rfb_protocol.h"
#include "Server/server_state.h"
#include "Server/wire.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

// The stand-in frame source: black everywhere.
class BlackPixels : public PixelSource {
public:
    explicit BlackPixels(const PixelFormat& format) : format_(format) {}
    bool readPixels(uint8_t* dst, int, int, int w, int h) override {
        std::memset(dst, 0, size_t(format_.bitsPerPixel / 8) * w * h);
        return true;
    }
    bool readFramePixels(uint8_t* dst, int, int, int w, int h) override {
        std::memset(dst, 0, size_t(w) * h * 4);
        return true;
    }
    const PixelTranslation* translation() const override { return nullptr; }

private:
    const PixelFormat& format_;
};

// Stand-in output thread: sends each marked region as black Raw rectangles.
void standInOutput(rfbClientRec* first) {
    ServerState& s = first->server;
    rfbWaitRun(s, -1, [&s, first] { return s.startOutput || (!first->isOpen() && !rfbOtherViewersPresent(first)); });
    while (rfbRunContinues(first)) {
        std::unique_lock<std::mutex> lock(first->updateLock);
        if (!pixman_region_not_empty(&first->pendingRegion)) {
            first->updateSignal.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        pixman_region16_t region;
        pixman_region_init(&region);
        pixman_region_copy(&region, &first->pendingRegion);
        pixman_region_clear(&first->pendingRegion);
        int n = 0;
        const pixman_box16_t* boxes = pixman_region_rectangles(&region, &n);
        ++first->stats.updateCount;
        rfbBeginUpdate(s);
        UpdateFanout& fanout = rfbUpdateFanout(s);
        const bool started = fanout.startUpdate(static_cast<unsigned>(n));
        UpdateBuffer update = fanout.builder(true);
        BlackPixels black(first->viewerFormat);
        RawEncoder raw;
        const EncodeParams params{first->viewerFormat, 100, black, first->stats,
                                  [first](const char* text) { rfbLog(first->log, "%s", text); }};
        bool ok = started;
        for (int i = 0; i < n && ok; ++i)
            ok = raw.writeRect({boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1}, update,
                               params);
        if (ok)
            rfbSendUpdateBuf(s);
        else
            rfbAbandonUpdate(s);
        rfbEndUpdate(s);
        pixman_region_fini(&region);
    }
}

// Stand-in capture thread: marks the whole (black) frame at start and each
// time a viewer completes its handshake, until the stop request.
void standInCapture(rfbClientRec* first) {
    ServerState& s = first->server;
    int seen = s.serverInitCount;
    rfbMarkWholeFrame(first);
    s.startOutput = true;
    rfbSignalRun(s);
    while (!s.stopCheckChangeRgn) {
        rfbWaitRun(s, 100, [&] { return s.stopCheckChangeRgn || s.serverInitCount != seen; });
        if (s.serverInitCount != seen) {
            seen = s.serverInitCount;
            rfbMarkWholeFrame(first);
        }
    }
    rfbEndCapture(first);
}

}  // namespace

void setRunThreadBodies(ServerState& s, RunThreadBody output, RunThreadBody capture) {
    RunThreads& runs = s.runThreads;
    std::lock_guard<std::mutex> lock(runs.bodiesMutex);
    runs.outputBody = std::move(output);
    runs.captureBody = std::move(capture);
}

void rfbSignalRun(ServerState& s) {
    RunThreads& runs = s.runThreads;
    { std::lock_guard<std::mutex> lock(runs.runMutex); }
    runs.runSignal.notify_all();
}

void rfbWaitRun(ServerState& s, int ms, const std::function<bool()>& done) {
    RunThreads& runs = s.runThreads;
    std::unique_lock<std::mutex> lock(runs.runMutex);
    if (ms < 0) {
        // Other threads set the flags without runs.runMutex: re-check now and then.
        while (!done()) runs.runSignal.wait_for(lock, std::chrono::milliseconds(100));
    } else {
        runs.runSignal.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
}

void rfbMarkWholeFrame(rfbClientRec* first) {
    int w = 0, h = 0;
    rfbScreenSize(first->server, w, h);
    {
        std::lock_guard<std::mutex> lock(first->updateLock);
        rfbSetPendingRegion(first, w, h);
    }
    first->updateSignal.notify_all();
}

void rfbEndCapture(rfbClientRec* first) {
    ServerState& s = first->server;
    s.startOutput = false;
    rfbSizeAnnouncedToAll(s);
    rfbClientConnectionGone(first);
    ++s.runThreads.capturesEnded;
    s.stopCheckChangeRgn = false;
    rfbSignalRun(s);
}

void clientInput(rfbClientRec* cl) {
    ServerState& s = cl->server;
    RunThreads& runs = s.runThreads;
    systemLog("clc == %d", rfbClientCount(s));
    const bool first = cl->isFirst;
    std::thread output, capture;
    int endedBefore = 0;
    if (first) {
        RunThreadBody out, cap;
        {
            std::lock_guard<std::mutex> lock(runs.bodiesMutex);
            out = runs.outputBody ? runs.outputBody : RunThreadBody(standInOutput);
            cap = runs.captureBody ? runs.captureBody : RunThreadBody(standInCapture);
        }
        output = std::thread(out, cl);
        // The last run's capture thread may still be finishing its teardown.
        rfbWaitRun(s, -1, [&s] { return !s.stopCheckChangeRgn.load(); });
        endedBefore = runs.capturesEnded;
        capture = std::thread(cap, cl);
    }
    while (cl->isOpen()) rfbProcessClientMessage(cl);
    if (!first) {
        rfbClientConnectionGone(cl);
        return;
    }
    rfbWaitAloneAndEndRun(cl);
    output.join();
    s.stopCheckChangeRgn = true;
    rfbSignalRun(s);
    // The capture thread tears the record down; it is not touched from here on.
    capture.join();
    // A capture thread that ended early (no screen to read) never answered
    // the stop request: end the run here, or no viewer could start a new one.
    if (runs.capturesEnded == endedBefore) {
        systemLog("capture thread ended early: closing the run");
        rfbEndCapture(cl);
    }
}

}  // namespace zev::server
