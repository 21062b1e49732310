// The session's display switch over the in-memory display: the mode replaced
// at login is the one the logout brings back, once.
#include <gtest/gtest.h>

#include <memory>

#include "Server/display_mode.h"
#include "controller/display_mode_switcher.h"
#include "platform/memory/memory_display_modes.h"

namespace {

using zev::platform::DisplayMode;
using zev::platform::MemoryDisplayModes;

const DisplayMode kDesk{1280, 1024, 60.0, 32, false, 1};
const DisplayMode kXga{1024, 768, 60.0, 32, false, 2};

class DisplaySwitch : public ::testing::Test {
protected:
    std::shared_ptr<MemoryDisplayModes> display =
            std::make_shared<MemoryDisplayModes>(std::vector<DisplayMode>{kDesk, kXga}, 0);
    zev::server::ScreenServer screenServer;
    zev::controller::PlatformDisplayModeSwitcher sw{screenServer, display};
};

TEST_F(DisplaySwitch, LogoutBringsBackTheModeReplacedAtLoginOnce) {
    ASSERT_TRUE(sw.switchTo(1024, 768));
    EXPECT_EQ(display->currentMode(), kXga);
    // A later switch that keeps the saved mode (8-bit display, output size) does not replace it.
    sw.switchKeepingSaved(1280, 1024);
    sw.switchKeepingSaved(1024, 768);
    sw.restoreSaved();
    EXPECT_EQ(display->currentMode(), kDesk);
    const size_t switches = display->switches().size();
    sw.restoreSaved();  // nothing kept any more
    EXPECT_EQ(display->switches().size(), switches);
}

TEST_F(DisplaySwitch, NoModeOfTheSizeKeepsNothingAndSaysSo) {
    EXPECT_FALSE(sw.switchTo(1400, 1050));
    EXPECT_TRUE(screenServer.noModeForSize());
    sw.restoreSaved();
    EXPECT_TRUE(display->switches().empty());
    EXPECT_EQ(display->currentMode(), kDesk);
    EXPECT_EQ(sw.bitsPerPixel(), 32);
}

}  // namespace
