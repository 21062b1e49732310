#include "controller/display_mode_switcher.h"

#include "Server/screen_server.h"
#include "platform/system_log.h"

namespace zev::controller {

PlatformDisplayModeSwitcher::PlatformDisplayModeSwitcher(server::ScreenServer& screen,
                                                         std::shared_ptr<platform::DisplayModes> display)
    : screen_(screen), display_(std::move(display)) {}

bool PlatformDisplayModeSwitcher::switchTo(int width, int height) {
    std::lock_guard lock(mutex_);
    auto replaced = screen_.switchDisplayForSize(*display_, width, height);
    if (!replaced) {
        systemLog("no display mode of %dx%d", width, height);
        return false;
    }
    orgMode_ = replaced;
    return true;
}

void PlatformDisplayModeSwitcher::restoreSaved() {
    std::lock_guard lock(mutex_);
    if (!orgMode_) return;
    screen_.switchDisplayMode(*display_, *orgMode_);
    orgMode_.reset();
}

void PlatformDisplayModeSwitcher::switchToSaved() {
    std::lock_guard lock(mutex_);
    if (orgMode_) screen_.switchDisplayMode(*display_, *orgMode_);
}

void PlatformDisplayModeSwitcher::switchKeepingSaved(int width, int height) {
    std::lock_guard lock(mutex_);
    screen_.switchDisplayForSize(*display_, width, height);
}

std::optional<int> PlatformDisplayModeSwitcher::bitsPerPixel() {
    std::lock_guard lock(mutex_);
    auto info = display_->mainDisplay();
    if (!info) return std::nullopt;
    return info->bitsPerPixel;
}

}  // namespace zev::controller
