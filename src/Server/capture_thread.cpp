#include "Server/capture_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "Server/capture_pacer.h"
#include "Server/pixel_source.h"
#include "Server/rfb_client.h"
#include "Server/rfb_log.h"
#include "Server/server_state.h"
#include "Server/viewer_threads.h"
#include "platform/settings.h"
#include "platform/system_log.h"

namespace zev::server {
ScreenCapture::ScreenCapture(ServerState& s) : s_(s), services_(s.services.capture) {}

bool ScreenCapture::readArea(const CaptureGeometry& geo, const CaptureArea& area, const ImageView& picture,
                             bool pointer) {
    std::lock_guard<std::mutex> lock(s_.servicesMutex);
    if (!services_.screen) return false;
    const platform::PixelRect root{geo.display.x + area.rect.x, geo.display.y + area.rect.y, area.rect.width,
                                   area.rect.height};
    if (services_.screen->read(root, picture.top, picture.stride).empty()) return false;
    if (pointer) {
        const auto at = s_.capture.updatePointer(s_.log, services_.cursor);
        // A window or an area gets the pointer only while it is inside.
        if (at &&
            (area.kind == CaptureKind::Display || area.containsPointer(at->x - geo.display.x, at->y - geo.display.y)))
            s_.capture.cursor().paint(picture, root.x, root.y);
    }
    return true;
}

void ScreenCapture::waitForReaders() {
    PublishedFrame& f = s_.capture.frame();
    std::unique_lock<std::mutex> lock(f.handUpdateMutex);
    f.readersGone.wait(lock, [&f] { return f.readers == 0; });
}

bool ScreenCapture::buildFrame(const CaptureGeometry& geo, const CaptureArea& area) {
    const OutputGeometry& g = geo.g;
    // The selection changed since the last check: the next check rebuilds.
    if (area.rect.width != g.captureWidth || area.rect.height != g.captureHeight) return false;
    waitForReaders();
    uint8_t* fb = scaler_.frame(g.frameWidth, g.frameHeight);
    if (fb == nullptr) return false;
    const size_t bytes = scaler_.frameSize();
    const bool blanked = s_.isBlank, paused = s_.isPause;
    const bool special = blanked || paused;
    // The first cycle of a pause or blank reads the screen once, without the
    // pointer, for the frozen picture.
    const bool firstSpecial = initPause_ && initBlank_;
    bool read = false;
    if (!special || firstSpecial) {
        if (!g.isNeedReSize) {
            read = readArea(geo, area, scaler_.view(), !special);
        } else {
            capture_.resize(size_t(g.captureWidth) * g.captureHeight * 4);
            const ImageView cap = topDownView(capture_.data(), g.captureWidth, g.captureHeight);
            read = readArea(geo, area, cap, !special) && scaler_.scale(cap, g);
        }
    }
    if (!special) {
        initPause_ = initBlank_ = true;
        return read;
    }
    PublishedFrame& source = s_.capture.frame();
    if (firstSpecial && read) {
        pauseBuf.assign(fb, fb + bytes);
        pauseBufSize = static_cast<int>(bytes);
        w_org_ = g.frameWidth;
        h_org_ = g.frameHeight;
    }
    if (blanked) {
        std::memset(fb, 0, bytes);
        initBlank_ = false;
        return true;
    }
    initBlank_ = true;
    initPause_ = false;
    if (!pauseBuf.empty()) {
        if (static_cast<size_t>(pauseBufSize) != bytes) {
            // The output frame changed while paused: rescale the frozen picture.
            stretch_.resize(bytes);
            stretchFrame(topDownView(pauseBuf.data(), w_org_, h_org_),
                         topDownView(stretch_.data(), g.frameWidth, g.frameHeight));
            pauseBuf.swap(stretch_);
            pauseBufSize = static_cast<int>(bytes);
            w_org_ = g.frameWidth;
            h_org_ = g.frameHeight;
        }
        std::memcpy(fb, pauseBuf.data(), bytes);
    } else {
        // No frozen picture: the last one published stays (the working frame
        // holds an older one since publishing exchanged them).
        std::lock_guard<std::mutex> lock(source.handUpdateMutex);
        if (source.main_size == bytes) std::memcpy(fb, source.main_buff.data(), bytes);
    }
    return true;
}

void ScreenCapture::publish() {
    PublishedFrame& f = s_.capture.frame();
    std::lock_guard<std::mutex> lock(f.handUpdateMutex);
    const int width = scaler_.width(), height = scaler_.height();
    // The encoders may still read the bytes given back: buildFrame waits for them.
    scaler_.exchange(f.main_buff);
    f.main_size = f.main_buff.size();
    f.width = f.main_size ? width : 0;
    f.height = f.main_size ? height : 0;
    ++f.published;
}

void ScreenCapture::republish() {
    PublishedFrame& f = s_.capture.frame();
    std::lock_guard<std::mutex> lock(f.handUpdateMutex);
    ++f.published;
}

bool ScreenCapture::differsFromPublished() {
    PublishedFrame& f = s_.capture.frame();
    const size_t bytes = scaler_.frameSize();
    std::lock_guard<std::mutex> lock(f.handUpdateMutex);
    if (f.main_size != bytes || f.width != scaler_.width() || f.height != scaler_.height()) return true;
    return bytes && std::memcmp(f.main_buff.data(), scaler_.view().top, bytes) != 0;
}

void ScreenCapture::renewWorkingFrame() {
    waitForReaders();
    if (scaler_.frameSize()) std::memset(scaler_.frame(scaler_.width(), scaler_.height()), 0, scaler_.frameSize());
}

FrameRect readDesktopSnapshot(ServerState& s, const FrameRect& area, bool addMouse, std::vector<uint8_t>& out) {
    const platform::CaptureServices& services = s.services.capture;
    if (!services.screen) return {};
    std::lock_guard<std::mutex> lock(s.servicesMutex);
    MainDisplay d;
    if (!queryMainDisplay(services, d)) return {};
    const platform::PixelRect clipped = platform::PixelRect{area.x, area.y, area.width, area.height}.intersected(
            {0, 0, d.bounds.width, d.bounds.height});
    if (clipped.empty()) return {};
    const platform::PixelRect root{d.bounds.x + clipped.x, d.bounds.y + clipped.y, clipped.width, clipped.height};
    out.assign(size_t(root.width) * root.height * 4, 0);
    if (services.screen->read(root, out.data(), ptrdiff_t(root.width) * 4).empty()) return {};
    if (addMouse) {
        const auto at = s.capture.updatePointer(s.log, services.cursor);
        if (at && root.contains(*at))
            s.capture.cursor().paint(topDownView(out.data(), root.width, root.height), root.x, root.y);
    }
    return {clipped.x, clipped.y, clipped.width, clipped.height};
}

void captureThreadBody(ServerState& s, rfbClientRec* first) {
    const platform::CaptureServices& services = s.services.capture;
    if (!services.screen) {
        systemLog("InitOpenGL False !!\n");
        // No picture can ever come: end the run, so that its viewers' input
        // threads end, the output thread stops waiting and the first viewer's
        // record is torn down (by its input thread).
        rfbCloseAllClients(s);
        rfbSignalRun(s);
        return;
    }
    PublishedFrame& f = s.capture.frame();
    {
        std::lock_guard<std::mutex> lock(f.consumedMutex);
        f.published = 0;
        f.consumed = 0;
    }
    ScreenCapture capture(s);
    CaptureLoop& loop = s.capture;
    // Nothing is read while nothing changes: the damage reports (or, without
    // them, a comparison with the last picture) tell when to read.
    const std::shared_ptr<platform::ScreenDamage> damage = services.damage;
    loop.watchDamage(damage);
    CapturePacer pacer(s.settings.stillResendMs, s.settings.captureIntervalMs);
    pacer.setTracksDamage(damage && damage->tracksDamage());
    // What was drawn before this run is in its first picture anyway.
    platform::ScreenChanges changes = damage ? damage->take(0) : platform::ScreenChanges{};
    bool wasPaused = s.isPause, wasBlanked = s.isBlank;
    while (!s.stopCheckChangeRgn) {
        bool captureChanged = false;
        // Every cycle, read or not: a size asked for, a mode change, a moved window.
        if (CheckForScreenResolutionChange(s, captureChanged, first)) pacer.force();
        if (loop.takeRenewal()) {
            capture.renewWorkingFrame();
            pacer.force();
        }
        // The present buttons' second: nothing is captured meanwhile.
        if (std::time(nullptr) == s.present_time) {
            changes = loop.waitForChanges(damage, 10);
            continue;
        }
        const bool paused = s.isPause, blanked = s.isBlank;
        if (paused != wasPaused || blanked != wasBlanked) pacer.force();
        wasPaused = paused;
        wasBlanked = blanked;
        pacer.setFrozen(paused || blanked);
        const CaptureGeometry geo = rfbCaptureGeometry(s);
        const auto area = chooseCaptureArea(loop.selection(), geo.display.width, geo.display.height);
        if (!area) {
            changes = loop.waitForChanges(damage, 10);
            continue;
        }
        const platform::PixelRect root{geo.display.x + area->rect.x, geo.display.y + area->rect.y, area->rect.width,
                                       area->rect.height};
        pacer.note(changes, root, !paused && !blanked);
        const auto now = CapturePacer::Clock::now();
        const bool outputReady = f.consumed >= f.published;
        switch (pacer.next(now, outputReady)) {
        case CapturePacer::Action::Read:
            if (!capture.buildFrame(geo, *area)) {
                changes = loop.waitForChanges(damage, 10);
                continue;
            }
            if (pacer.mustPublish(now) || capture.differsFromPublished()) {
                capture.publish();
                // Only what changed goes out, when it maps one to one onto the frame.
                const auto parts = pacer.changedParts();
                if (parts.empty() || geo.g.isNeedReSize) {
                    refreshCallback({0, 0, float(geo.g.captureWidth), float(geo.g.captureHeight)}, first, geo.g);
                } else {
                    for (const auto& r : parts)
                        refreshCallback({float(r.x), float(r.y), float(r.width), float(r.height)}, first, geo.g);
                }
                pacer.read(now, true);
                if (!s.startOutput) {
                    s.startOutput = true;
                    rfbSignalRun(s);
                }
            } else {
                pacer.read(now, false);
            }
            break;
        case CapturePacer::Action::Resend:
            // The last picture goes again, whole (published again, so that
            // every update stands for one published frame).
            capture.republish();
            refreshCallback({0, 0, float(geo.g.captureWidth), float(geo.g.captureHeight)}, first, geo.g);
            pacer.resent(now);
            break;
        case CapturePacer::Action::Wait:
            break;
        }
        changes = loop.waitForChanges(damage, pacer.waitMs(CapturePacer::Clock::now()));
    }
    loop.watchDamage(nullptr);
    {
        // Freed once no update reads it in place.
        std::unique_lock<std::mutex> lock(f.handUpdateMutex);
        f.readersGone.wait(lock, [&f] { return f.readers == 0; });
        f.main_buff.clear();
        f.main_buff.shrink_to_fit();
        f.main_size = 0;
        f.width = f.height = 0;
    }
    rfbEndCapture(first);
}

std::function<void(rfbClientRec*)> captureThreadFor(ServerState& s) {
    return [&s](rfbClientRec* first) { captureThreadBody(s, first); };
}

}  // namespace zev::server
