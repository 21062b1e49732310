#include "platform/memory/memory_display_modes.h"

namespace zev::platform {

MemoryDisplayModes::MemoryDisplayModes(std::vector<DisplayMode> modes, size_t current, int depth)
    : modes_(std::move(modes)), depth_(depth) {
    for (size_t i = 0; i < modes_.size(); ++i) {
        if (modes_[i].id == 0) modes_[i].id = static_cast<uint32_t>(i + 1);
    }
    if (current < modes_.size()) current_ = modes_[current];
}

std::vector<DisplayMode> MemoryDisplayModes::modes() {
    std::lock_guard lock(mutex_);
    return modes_;
}

std::optional<DisplayMode> MemoryDisplayModes::currentMode() {
    std::lock_guard lock(mutex_);
    return current_;
}

bool MemoryDisplayModes::switchTo(const DisplayMode& mode) {
    std::lock_guard lock(mutex_);
    switches_.push_back(mode);
    if (switchFails_) return false;
    for (const auto& m : modes_) {
        if (m.id == mode.id) {
            current_ = m;
            return true;
        }
    }
    return false;
}

std::optional<DisplayInfo> MemoryDisplayModes::mainDisplay() {
    std::lock_guard lock(mutex_);
    if (!current_) return std::nullopt;
    DisplayInfo info;
    info.bounds = {0, 0, current_->width, current_->height};
    info.bitsPerPixel = current_->bitsPerPixel;
    info.depth = current_->bitsPerPixel == 32 ? depth_ : current_->bitsPerPixel;
    info.samplesPerPixel = current_->bitsPerPixel > 8 ? 3 : 1;
    return info;
}

std::vector<DisplayMode> MemoryDisplayModes::switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

void MemoryDisplayModes::setSwitchFails(bool fails) {
    std::lock_guard lock(mutex_);
    switchFails_ = fails;
}

}  // namespace zev::platform
