// In-memory main display with a fixed mode list, for tests.
#pragma once

#include <mutex>
#include <vector>

#include "platform/display_modes.h"

namespace zev::platform {

class MemoryDisplayModes final : public DisplayModes {
public:
    // The display offers `modes` and starts in modes[current] (no current mode
    // when `current` is out of range).
    explicit MemoryDisplayModes(std::vector<DisplayMode> modes, size_t current = 0, int depth = 24);

    std::vector<DisplayMode> modes() override;
    std::optional<DisplayMode> currentMode() override;
    bool switchTo(const DisplayMode& mode) override;
    std::optional<DisplayInfo> mainDisplay() override;

    // Every mode passed to switchTo, in order (also failed ones).
    std::vector<DisplayMode> switches() const;
    // Makes later switches fail (the mode stays).
    void setSwitchFails(bool fails);

private:
    mutable std::mutex mutex_;
    std::vector<DisplayMode> modes_;
    std::optional<DisplayMode> current_;
    int depth_;
    bool switchFails_ = false;
    std::vector<DisplayMode> switches_;
};

}  // namespace zev::platform
