#include "Server/capture_pacer.h"

#include <algorithm>

namespace zev::server {
namespace {

// More separate parts than this are sent as the whole picture.
constexpr size_t kMaxParts = 16;

}  // namespace

void CapturePacer::note(const platform::ScreenChanges& changes, const platform::PixelRect& area, bool pointerShown) {
    const auto before = pointer_;
    pointer_ = changes.pointer;
    if (frozen_) return;
    for (const auto& r : changes.damaged) {
        const platform::PixelRect part = r.intersected(area);
        if (part.empty()) continue;
        dirty_ = true;
        if (parts_.size() < kMaxParts)
            parts_.push_back({part.x - area.x, part.y - area.y, part.width, part.height});
        else
            whole_ = true;
    }
    if (!pointerShown) return;
    // A pointer that entered, left or moved inside the area changes the picture.
    const auto inside = [&](const std::optional<platform::PixelPoint>& p) { return p && area.contains(*p); };
    if ((before != pointer_ && (inside(before) || inside(pointer_))) || (changes.cursorChanged && inside(pointer_)))
        dirty_ = whole_ = true;
}

std::vector<platform::PixelRect> CapturePacer::changedParts() const {
    if (whole_ || !tracks_) return {};
    return parts_;
}

CapturePacer::Action CapturePacer::next(Clock::time_point now, bool outputReady) {
    if (!outputReady) return Action::Wait;
    if (!tracks_ && !frozen_ && now - lastRead_ >= std::chrono::milliseconds(intervalMs_)) dirty_ = true;
    if (dirty_) return Action::Read;
    if (now - lastSent_ >= std::chrono::milliseconds(resendMs_)) return Action::Resend;
    return Action::Wait;
}

void CapturePacer::read(Clock::time_point now, bool published) {
    dirty_ = forced_ = whole_ = false;
    parts_.clear();
    lastRead_ = now;
    if (published) lastSent_ = now;
}

void CapturePacer::resent(Clock::time_point now) { lastSent_ = now; }

int CapturePacer::waitMs(Clock::time_point now) const {
    using std::chrono::milliseconds;
    // Something is due but the output is busy: it wakes the capture when done.
    if (dirty_) return intervalMs_;
    auto left = std::chrono::duration_cast<milliseconds>(lastSent_ + milliseconds(resendMs_) - now).count();
    if (!tracks_ && !frozen_)
        left = std::min<long long>(
                left, std::chrono::duration_cast<milliseconds>(lastRead_ + milliseconds(intervalMs_) - now).count());
    if (left <= 0) return intervalMs_;
    return int(std::min<long long>(left, intervalMs_));
}

}  // namespace zev::server
