#include "Server/screen_geometry.h"

#include <bit>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "platform/capture_services.h"
#include "platform/system_log.h"

namespace zev::server {
namespace {

// The main display as the per-cycle check sees it: the root window's size is
// asked every cycle, the display's layout (several RandR round trips) only
// when that size changed, the services changed, or half a second passed.
// Caller holds the services mutex.
bool cycleDisplay(ServerState& server, MainDisplay& d) {
    auto& [cached, valid, cachedRoot, cachedScreen, cachedModes, cachedAt] = server.capture.displayCache;
    const platform::CaptureServices& s = server.services.capture;
    const platform::PixelRect root = s.screen ? s.screen->screenRect() : platform::PixelRect{};
    const auto now = std::chrono::steady_clock::now();
    if (!valid || root != cachedRoot || cachedScreen.lock() != s.screen || cachedModes.lock() != s.display ||
        now - cachedAt > std::chrono::milliseconds(500)) {
        valid = queryMainDisplay(s, cached);
        cachedRoot = root;
        cachedScreen = s.screen;
        cachedModes = s.display;
        cachedAt = now;
    }
    d = cached;
    return valid;
}

// The main display now (locks the capture services).
bool displayNow(ServerState& s, MainDisplay& d, bool perCycle) {
    std::lock_guard<std::mutex> lock(s.servicesMutex);
    return perCycle ? cycleDisplay(s, d) : queryMainDisplay(s.services.capture, d);
}

// Publishes a rebuilt size on the frame source: until a frame of the new
// size is published the encoders read black of that size, never the old
// picture; the output side then tells the viewers. Caller holds the geometry
// mutex and the first viewer's updateLock.
void publishNewSize(ServerState& s) {
    PublishedFrame& f = s.capture.frame();
    std::lock_guard<std::mutex> frame(f.handUpdateMutex);
    if (f.main_size) {
        try {
            f.main_buff.assign(static_cast<size_t>(s.rfbScreen.width) * s.rfbScreen.height * 4, 0);
        } catch (const std::bad_alloc&) {
            f.main_buff.clear();  // no frame: the encoders read black
        }
        f.main_size = f.main_buff.size();
        f.width = f.main_size ? s.rfbScreen.width : 0;
        f.height = f.main_size ? s.rfbScreen.height : 0;
    }
    ++f.sizeSerial;
}

}  // namespace

bool queryMainDisplay(const platform::CaptureServices& s, MainDisplay& out) {
    if (s.display) {
        if (auto info = s.display->mainDisplay()) {
            out.bounds = info->bounds;
            out.bitsPerPixel = info->bitsPerPixel;
            out.depth = info->depth;
            out.samplesPerPixel = info->samplesPerPixel;
            // The read-back covers the root window only.
            if (s.screen) out.bounds = out.bounds.intersected(s.screen->screenRect());
            return !out.bounds.empty();
        }
    }
    if (!s.screen) return false;
    out.bounds = s.screen->screenRect();
    out.bitsPerPixel = 32;
    out.depth = 24;
    out.samplesPerPixel = 3;
    return !out.bounds.empty();
}

CaptureGeometry rfbCaptureGeometry(ServerState& s) {
    std::lock_guard<std::mutex> lock(s.resolutionMutex);
    CaptureGeometry c;
    c.g = s.capture.currentGeometry;
    c.display = s.capture.currentDisplay.bounds;
    c.bitsPerPixel = s.capture.currentDisplay.bitsPerPixel;
    c.haveScreen = s.capture.currentHaveScreen;
    return c;
}

bool rfbScreenInit(ServerState& s) {
    std::lock_guard<std::mutex> lock(s.resolutionMutex);
    if (!rfbScreenInitLocked(s)) return false;
    s.announcedWidth = s.rfbScreen.width;
    s.announcedHeight = s.rfbScreen.height;
    s.announcedSizeSerial = s.capture.frame().sizeSerial.load();
    return true;
}

bool rfbScreenInitLocked(ServerState& s) {
    const int ow = s.output_width, oh = s.output_height;
    if (ow <= 0 || oh <= 0 || ow > 16384 || oh > 16384) return false;
    MainDisplay d;
    const bool haveScreen = displayNow(s, d, false);
    if (haveScreen && d.samplesPerPixel != 3) {
        rfbLog(s.log, "screen format not supported.\n");
        return false;
    }
    // Without a screen the frame is the output frame and stays black.
    int cw = ow, ch = oh;
    if (haveScreen) {
        const auto area = chooseCaptureArea(s.capture.selection(), d.bounds.width, d.bounds.height);
        if (!area) return false;
        cw = area->rect.width;
        ch = area->rect.height;
    }
    const auto g = computeOutputGeometry(cw, ch, ow, oh, &s.capture.currentGeometry);
    if (!g) return false;
    s.capture.currentGeometry = *g;
    s.capture.currentDisplay = d;
    s.capture.currentHaveScreen = haveScreen;

    s.rfbScreen.width = g->frameWidth;
    s.rfbScreen.height = g->frameHeight;
    s.rfbScreen.paddedWidthInBytes = cw * 4;
    s.rfbScreen.bitsPerPixel = haveScreen ? d.bitsPerPixel : 32;
    s.rfbScreen.depth = haveScreen ? d.depth : 24;
    s.rfbCurrentScreen = s.rfbScreen;
    s.rfbCurrentScreen.width = cw;
    s.rfbCurrentScreen.height = ch;
    systemLog("isNeedReSize : %d", g->isNeedReSize ? 1 : 0);

    // The frame is always read as 8 bits a colour, 4 bytes a pixel, whatever
    // the display's own depth: the format offered says so.
    PixelFormat pf;
    pf.bigEndian = std::endian::native == std::endian::big ? 1 : 0;
    s.rfbServerFormat = pf;
    rfbLog(s.log, pf.bigEndian ? "Running in Big Endian" : "Running in Little Endian");
    return true;
}

CaptureRect GetWindowRange(ServerState& s) {
    const RegisteredWindow picked = s.capture.registeredWindow();
    const platform::CaptureServices& services = s.services.capture;
    if (!services.windows) return kWindowGoneRect;
    std::lock_guard<std::mutex> lock(s.servicesMutex);
    MainDisplay d;
    if (!cycleDisplay(s, d)) return kWindowGoneRect;
    for (const platform::WindowInfo& w : services.windows->onScreenWindows()) {
        if (w.id != picked.regW || w.title != picked.title) continue;
        // A window manager that publishes no owner gives pid 0: id and title decide.
        if (w.pid != 0 && picked.registerWinPID != 0 && w.pid != picked.registerWinPID) continue;
        return {float(w.rect.x - d.bounds.x), float(w.rect.y - d.bounds.y), float(w.rect.width), float(w.rect.height)};
    }
    return kWindowGoneRect;
}

void refreshCallback(const CaptureRect& r, rfbClientRec* viewer, const OutputGeometry& g) {
    const auto box = refreshCallbackBox(r, g);
    {
        std::lock_guard<std::mutex> lock(viewer->updateLock);
        if (box)
            pixman_region_union_rect(&viewer->pendingRegion, &viewer->pendingRegion, box->x1, box->y1,
                                     static_cast<unsigned>(box->x2 - box->x1),
                                     static_cast<unsigned>(box->y2 - box->y1));
    }
    viewer->updateSignal.notify_all();
}

bool CheckForScreenResolutionChange(ServerState& s, bool& captureChanged, rfbClientRec* first) {
    MainDisplay d;
    const bool haveScreen = displayNow(s, d, true);
    CaptureSelection sel = s.capture.selection();
    if (haveScreen && sel.isWindowCapture) {
        // Follow the window every cycle: its outline moves with it.
        const CaptureRect r = GetWindowRange(s);
        const WindowOutlineHooks hooks = s.capture.windowOutlineHooks();
        if (r == kWindowGoneRect) {
            if (hooks.doOrderOut_WC) hooks.doOrderOut_WC();
        } else {
            if (hooks.doSetWindowRange_WC) hooks.doSetWindowRange_WC(windowOutlineRect(r, d.bounds.height));
            if (hooks.doOrderFront_WC) hooks.doOrderFront_WC();
        }
        s.capture.setCaptureRangeWin(windowCaptureRange(r, d.bounds.width, d.bounds.height));
        sel = s.capture.selection();
    }
    bool changed = false;
    int cw = 0, ch = 0, bpp = 0;
    bool hadScreen = false;
    {
        std::lock_guard<std::mutex> lock(s.resolutionMutex);
        cw = s.rfbCurrentScreen.width;
        ch = s.rfbCurrentScreen.height;
        bpp = s.rfbScreen.bitsPerPixel;
        hadScreen = s.capture.currentHaveScreen;
    }
    if (haveScreen != hadScreen) {
        changed = true;
    } else if (haveScreen) {
        // The clipped area decides: a rectangle reaching off the display (or
        // with fractions) is then no change on every cycle.
        const auto area = chooseCaptureArea(sel, d.bounds.width, d.bounds.height);
        if (area) changed = area->rect.width != cw || area->rect.height != ch;
        if (sel.isWindowCapture || sel.isVideoCapture)
            changed = s.isChangeScreenParameters.exchange(0) != 0 || changed;
        else
            changed = changed || bpp != d.bitsPerPixel;
    }
    captureChanged = changed;
    // Taken before the rebuild reads its inputs: a change announced while it
    // runs raises the flags again and brings another rebuild, never gets lost.
    const bool asked = s.isResolutionChange.exchange(0) != 0;
    if (!changed && !asked) return false;
    s.isChangeScreenParameters = 0;

    systemLog("do size Change\n");
    std::lock_guard<std::mutex> geometry(s.resolutionMutex);
    std::lock_guard<std::mutex> rebuild(s.myReadPixelMutex);
    {
        std::unique_lock<std::mutex> update(first->updateLock);
        bool ok = false;
        for (int attempt = 0; attempt < 6 && !ok; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ok = rfbScreenInitLocked(s);
        }
        if (!ok) FatalError("rfbScreenInit failed 6 times\n");
        rfbLog(s.log, "Screen Geometry Changed - %d,%d (%d,%d) Depth: %d\n", s.output_width.load(),
               s.output_height.load(), s.capture.currentDisplay.bounds.width, s.capture.currentDisplay.bounds.height,
               s.capture.currentDisplay.bitsPerPixel);
        systemLog("Screen Geometry Changed - %d,%d (%d,%d) Depth: %d\n", s.rfbScreen.width, s.rfbScreen.height,
                  s.capture.currentDisplay.bounds.width, s.capture.currentDisplay.bounds.height,
                  s.capture.currentDisplay.bitsPerPixel);
        publishNewSize(s);
    }
    first->updateSignal.notify_all();
    return true;
}

}  // namespace zev::server
