// Choosing and switching display modes: the choice as a table on the in-memory
// display, and real switches on an Xorg server with the dummy driver.
#include "Server/display_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/linux/x11_display_modes.h"
#include "platform/linux/x11_screen_reader.h"
#include "platform/memory/memory_display_modes.h"
#include "support/xserver.h"

namespace {

using zev::platform::DisplayMode;
using zev::platform::MemoryDisplayModes;
using zev::platform::PixelRect;
using zev::server::askForResolutionChange;
using zev::server::mySwitchscreenMode;

// A server's display flags, cleared for each case.
class DisplayModeChoice : public ::testing::Test {
protected:
    void SetUp() override {
        flags.BitsPerPixel_8 = false;
        flags.noModeForSize = false;
    }
    zev::server::DisplayFlags flags;
};

DisplayMode mode(int w, int h, int bpp, bool stretched = false, uint32_t id = 0) {
    return {w, h, 60.0, bpp, stretched, id};
}

struct ChoiceCase {
    const char* name;
    std::vector<DisplayMode> modes;      // ids 1, 2, ... in list order
    size_t current;                      // index of the current mode (out of range: unreadable)
    bool eightBit;                       // BitsPerPixel_8
    int width, height;                   // asked size
    std::optional<uint32_t> returned;    // id of the returned mode
    std::optional<uint32_t> switchedTo;  // id switched to, none when no switch
    bool noSupport;                      // noModeForSize afterwards
};

TEST_F(DisplayModeChoice, ChoosesByClassAndListOrder) {
    const std::vector<ChoiceCase> cases{
            {"already that size: nothing switched",
             {mode(1024, 768, 32), mode(800, 600, 32)},
             0,
             false,
             1024,
             768,
             1,
             std::nullopt,
             false},
            {"8-bit display switches even at that size",
             {mode(1024, 768, 8), mode(1024, 768, 32)},
             0,
             true,
             1024,
             768,
             1,
             2,
             false},
            {"16-bit is chosen over 32-bit",
             {mode(800, 600, 32), mode(1280, 800, 32), mode(1280, 800, 16)},
             0,
             false,
             1280,
             800,
             1,
             3,
             false},
            {"16-bit wins even listed first",
             {mode(800, 600, 32), mode(1280, 800, 16), mode(1280, 800, 32)},
             0,
             false,
             1280,
             800,
             1,
             2,
             false},
            {"16-bit stretched beats 32-bit unstretched",
             {mode(800, 600, 32), mode(1280, 800, 32), mode(1280, 800, 16, true)},
             0,
             false,
             1280,
             800,
             1,
             3,
             false},
            {"unstretched beats stretched of the same depth",
             {mode(800, 600, 32), mode(1280, 800, 32), mode(1280, 800, 32, true)},
             0,
             false,
             1280,
             800,
             1,
             2,
             false},
            {"later mode of the same class wins",
             {mode(800, 600, 32), mode(1400, 1050, 32), mode(1400, 1050, 32), mode(1024, 768, 32)},
             0,
             false,
             1400,
             1050,
             1,
             3,
             false},
            {"only a stretched mode of the size",
             {mode(800, 600, 32), mode(1280, 800, 32, true)},
             0,
             false,
             1280,
             800,
             1,
             2,
             false},
            {"no mode of that size",
             {mode(800, 600, 32), mode(1024, 768, 32)},
             0,
             false,
             1400,
             1050,
             std::nullopt,
             std::nullopt,
             true},
            {"a single mode only", {mode(800, 600, 32)}, 0, false, 1024, 768, std::nullopt, std::nullopt, true},
            {"a single mode of that size is the current one",
             {mode(800, 600, 32)},
             0,
             false,
             800,
             600,
             1,
             std::nullopt,
             false},
            {"8-bit with a single mode", {mode(800, 600, 8)}, 0, true, 800, 600, std::nullopt, std::nullopt, true},
            {"current mode unreadable: display left alone",
             {mode(800, 600, 32), mode(1024, 768, 32)},
             9,
             false,
             1024,
             768,
             std::nullopt,
             std::nullopt,
             true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        flags.BitsPerPixel_8 = c.eightBit;
        MemoryDisplayModes display(c.modes, c.current);
        const auto result = askForResolutionChange(flags, display, c.width, c.height);
        ASSERT_EQ(result.has_value(), c.returned.has_value());
        if (result) {
            EXPECT_EQ(result->id, *c.returned);
        }
        const auto switches = display.switches();
        if (c.switchedTo) {
            ASSERT_EQ(switches.size(), 1u);
            EXPECT_EQ(switches[0].id, *c.switchedTo);
            EXPECT_EQ(display.currentMode()->id, *c.switchedTo);
        } else {
            EXPECT_TRUE(switches.empty());
        }
        EXPECT_EQ(flags.noModeForSize.load(), c.noSupport);
    }
}

TEST_F(DisplayModeChoice, FailedSwitchIsReportedAndTheOldModeStillReturned) {
    MemoryDisplayModes display({mode(800, 600, 32), mode(1024, 768, 32)}, 0);
    display.setSwitchFails(true);
    EXPECT_FALSE(mySwitchscreenMode(display, display.modes()[1]));
    EXPECT_EQ(display.currentMode()->width, 800);
    // The caller still gets the mode to restore; the display did not change.
    const auto saved = askForResolutionChange(flags, display, 1024, 768);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->width, 800);
    EXPECT_EQ(display.currentMode()->width, 800);
    EXPECT_FALSE(flags.noModeForSize.load());
}

// Login switches to the gateway's size and keeps the old mode; logout restores it.
TEST_F(DisplayModeChoice, SwitchesAnXorgDummyDisplayAndBack) {
    auto x = zev::test::XServer::dummyXorg({"1024x768", "800x600", "1280x800", "1400x1050"});
    if (!x.ok()) GTEST_SKIP() << "Xorg with the dummy driver is not available here: " << x.error();
    zev::platform::X11DisplayModes display(x.display());
    zev::platform::X11ScreenReader screen(x.display());
    ASSERT_TRUE(display.ok());
    const auto original = display.currentMode();
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(original->width, 1024);
    EXPECT_EQ(original->height, 768);
    EXPECT_EQ(original->bitsPerPixel, 32);

    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{800, 600}, {1280, 800}, {1400, 1050}, {1024, 768}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto before = display.currentMode();
        const auto saved = askForResolutionChange(flags, display, w, h);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->id, before->id);
        const auto now = display.currentMode();
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->width, w);
        EXPECT_EQ(now->height, h);
        // The root window follows, so the capture sees and reads the new size.
        EXPECT_EQ(screen.screenRect(), (PixelRect{0, 0, w, h}));
        std::vector<uint8_t> frame(1400 * 1050 * 4);
        EXPECT_EQ(screen.read({0, 0, 1400, 1050}, frame.data(), 1400 * 4), (PixelRect{0, 0, w, h}));
        EXPECT_EQ(display.mainDisplay()->bounds, (PixelRect{0, 0, w, h}));
    }

    const auto saved = askForResolutionChange(flags, display, 1400, 1050);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(mySwitchscreenMode(display, *saved));
    EXPECT_EQ(display.currentMode()->id, original->id);
    EXPECT_EQ(screen.screenRect(), (PixelRect{0, 0, 1024, 768}));

    EXPECT_FALSE(askForResolutionChange(flags, display, 1000, 700).has_value());
    EXPECT_TRUE(flags.noModeForSize.load());
}

// Xvfb offers one mode only: no switch is possible.
TEST_F(DisplayModeChoice, SingleModeXvfbIsNotSupported) {
    auto x = zev::test::XServer::xvfb(640, 480, 24);
    ASSERT_TRUE(x.ok()) << x.error();
    zev::platform::X11DisplayModes display(x.display());
    EXPECT_FALSE(askForResolutionChange(flags, display, 800, 600).has_value());
    EXPECT_TRUE(flags.noModeForSize.load());
}

}  // namespace
