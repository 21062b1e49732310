#include "Server/viewer_threads.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Server/rfb_client.h"
#include "Server/rfb_protocol.h"
#include "Server/server_state.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

// Shared with run threads that may outlive main(): never destroyed.
std::mutex& runMutex = *new std::mutex;
std::condition_variable& runSignal = *new std::condition_variable;
std::mutex& bodiesMutex = *new std::mutex;
RunThreadBody& outputBody = *new RunThreadBody;
RunThreadBody& captureBody = *new RunThreadBody;
std::atomic<int> capturesEnded{0};  // runs whose capture side tore the first viewer down

// Big-endian U16 store.
void put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Appends one Raw rectangle of black pixels, flushing when the buffer is
// full. False when the buffer cannot hold a header or one line.
bool appendBlackRaw(rfbClientRec* cl, const pixman_box16_t& box) {
    const int w = box.x2 - box.x1, h = box.y2 - box.y1;
    const int bytesPerLine = cl->viewerFormat.bitsPerPixel / 8 * w;
    if (!rfbUpdateRoom(cl, 12)) rfbSendUpdateBuf(cl);
    if (!rfbUpdateRoom(cl, 12)) return false;
    uint8_t* p = cl->updateBuffer.data() + cl->updateFill;
    put16(p, box.x1);
    put16(p + 2, box.y1);
    put16(p + 4, static_cast<unsigned>(w));
    put16(p + 6, static_cast<unsigned>(h));
    std::memset(p + 8, 0, 4);  // Raw
    cl->updateFill += 12;
    ++cl->stats.rectsByEncoding[0];
    cl->stats.bytesByEncoding[0] += 12 + bytesPerLine * h;
    for (int left = h; left > 0;) {
        int n = std::min(left, (cl->updateCapacity - cl->updateFill) / std::max(bytesPerLine, 1));
        if (n <= 0) {
            if (cl->updateFill == 0) return false;  // not even one line fits
            rfbSendUpdateBuf(cl);
            continue;
        }
        std::memset(cl->updateBuffer.data() + cl->updateFill, 0, static_cast<size_t>(n) * bytesPerLine);
        cl->updateFill += n * bytesPerLine;
        left -= n;
    }
    return true;
}

// Stand-in output thread: sends each marked region as black Raw rectangles.
void standInOutput(rfbClientRec* first) {
    rfbWaitRun(-1, [first] { return startOutput || (first->viewerSocket < 0 && !rfbOtherViewersPresent(first)); });
    while (first->viewerSocket >= 0 || rfbOtherViewersPresent(first)) {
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
        rfbBeginUpdate(first);
        first->updateFill = 0;
        bool ok = rfbUpdateRoom(first, 4);
        if (ok) {
            uint8_t* b = first->updateBuffer.data();
            b[0] = 0;
            b[1] = 0;
            put16(b + 2, static_cast<unsigned>(n));
            first->updateFill = 4;
        }
        for (int i = 0; i < n && ok; ++i) ok = appendBlackRaw(first, boxes[i]);
        if (ok)
            rfbSendUpdateBuf(first);
        else
            rfbAbandonUpdate(first);
        rfbEndUpdate(first);
        pixman_region_fini(&region);
    }
}

// Stand-in capture thread: marks the whole (black) frame at start and each
// time a viewer completes its handshake, until the stop request.
void standInCapture(rfbClientRec* first) {
    int seen = serverInitCount;
    rfbMarkWholeFrame(first);
    startOutput = true;
    rfbSignalRun();
    while (!stopCheckChangeRgn) {
        rfbWaitRun(100, [&] { return stopCheckChangeRgn || serverInitCount != seen; });
        if (serverInitCount != seen) {
            seen = serverInitCount;
            rfbMarkWholeFrame(first);
        }
    }
    rfbEndCapture(first);
}

}  // namespace

void setRunThreadBodies(RunThreadBody output, RunThreadBody capture) {
    std::lock_guard<std::mutex> lock(bodiesMutex);
    outputBody = std::move(output);
    captureBody = std::move(capture);
}

void rfbSignalRun() {
    { std::lock_guard<std::mutex> lock(runMutex); }
    runSignal.notify_all();
}

void rfbWaitRun(int ms, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(runMutex);
    if (ms < 0) {
        // Flags are set without runMutex by other Parts: re-check now and then.
        while (!done()) runSignal.wait_for(lock, std::chrono::milliseconds(100));
    } else {
        runSignal.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
}

void rfbMarkWholeFrame(rfbClientRec* first) {
    int w = 0, h = 0;
    rfbScreenSize(w, h);
    {
        std::lock_guard<std::mutex> lock(first->updateLock);
        rfbSetPendingRegion(first, w, h);
    }
    first->updateSignal.notify_all();
}

void rfbEndCapture(rfbClientRec* first) {
    first->rowBuffer.clear();
    first->rowBuffer.shrink_to_fit();
    first->pauseBuf.clear();
    first->pauseBuf.shrink_to_fit();
    first->pauseBufSize = 0;
    startOutput = false;
    rfbClientConnectionGone(first);
    ++capturesEnded;
    stopCheckChangeRgn = false;
    rfbSignalRun();
}

void clientInput(rfbClientRec* cl) {
    systemLog("clc == %d", rfbClientCount());
    const bool first = cl->isFirst;
    std::thread output, capture;
    int endedBefore = 0;
    if (first) {
        RunThreadBody out, cap;
        {
            std::lock_guard<std::mutex> lock(bodiesMutex);
            out = outputBody ? outputBody : RunThreadBody(standInOutput);
            cap = captureBody ? captureBody : RunThreadBody(standInCapture);
        }
        output = std::thread(out, cl);
        // The last run's capture thread may still be finishing its teardown.
        rfbWaitRun(-1, [] { return !stopCheckChangeRgn.load(); });
        endedBefore = capturesEnded;
        capture = std::thread(cap, cl);
    }
    while (cl->viewerSocket >= 0) rfbProcessClientMessage(cl);
    if (!first) {
        rfbClientConnectionGone(cl);
        return;
    }
    rfbWaitAloneAndEndRun(cl);
    output.join();
    stopCheckChangeRgn = true;
    rfbSignalRun();
    // The capture thread tears the record down; it is not touched from here on.
    capture.join();
    // A capture thread that ended early (no screen to read) never answered
    // the stop request: end the run here, or no viewer could start a new one.
    if (capturesEnded == endedBefore) {
        systemLog("capture thread ended early: closing the run");
        rfbEndCapture(cl);
    }
}

}  // namespace zev::server
