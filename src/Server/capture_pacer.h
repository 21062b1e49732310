// When the capture thread reads the screen, and when it only sends the last
// picture again. A picture is read when the screen changed inside the
// captured area, the pointer moved there or took a new image, or an event
// forces one (a run's start, a size change, pause, resume, blank, unblank);
// otherwise nothing is read, scaled or published, and a still picture is sent
// again once every resend interval. Without damage reports the screen is read
// every interval and published only when it differs from the last one.
// Pure logic: the capture thread feeds it and acts on its answers.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/screen_damage.h"

namespace zev::server {

class CapturePacer {
public:
    using Clock = std::chrono::steady_clock;

    // resendMs: a still picture goes again this often; intervalMs: how often
    // the pointer and the geometry are looked at while nothing happens, and
    // the screen is read when changes are not reported.
    CapturePacer(int resendMs, int intervalMs) : resendMs_(resendMs), intervalMs_(intervalMs) {}

    // Whether damage reports exist (false: every interval is a read, compared).
    void setTracksDamage(bool tracks) { tracks_ = tracks; }
    bool tracksDamage() const { return tracks_; }

    // The next picture must be read and must go out, even when it looks the same.
    void force() { forced_ = dirty_ = whole_ = true; }
    // The changes reported since the last look; `area` is the captured area in
    // root coordinates and `pointerShown` whether the pointer is painted there.
    void note(const platform::ScreenChanges& changes, const platform::PixelRect& area, bool pointerShown);
    // Pause or blank: what the viewers see is frozen, so screen changes and
    // pointer moves need no read (a change of either is forced by the caller).
    void setFrozen(bool frozen) { frozen_ = frozen; }

    enum class Action { Wait, Read, Resend };
    // What to do now; outputReady: the output thread has sent the last picture
    // (a picture is read only then, so that it is the newest when it goes).
    Action next(Clock::time_point now, bool outputReady);
    // A picture was read: published says whether it went out (a compared
    // picture equal to the last one does not).
    void read(Clock::time_point now, bool published);
    // The last picture was sent again.
    void resent(Clock::time_point now);
    // Whether a read picture must go out even when equal to the last one (a
    // compared picture also when the still picture is due again).
    bool mustPublish(Clock::time_point now) const {
        return forced_ || tracks_ || now - lastSent_ >= std::chrono::milliseconds(resendMs_);
    }
    // The parts of the captured area (relative to it) that changed since the
    // last read; empty when the whole picture must be marked.
    std::vector<platform::PixelRect> changedParts() const;
    // How long to wait for changes before asking next() again.
    int waitMs(Clock::time_point now) const;

private:
    const int resendMs_, intervalMs_;
    bool tracks_ = true;
    bool forced_ = true;  // the first picture of a run always goes
    bool dirty_ = true;
    bool frozen_ = false;
    bool whole_ = true;
    std::vector<platform::PixelRect> parts_;
    std::optional<platform::PixelPoint> pointer_;
    Clock::time_point lastSent_{};
    Clock::time_point lastRead_{};
};

}  // namespace zev::server
