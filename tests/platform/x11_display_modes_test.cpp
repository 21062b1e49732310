// Display modes through RandR on a private Xvfb (one mode) and an Xorg with the
// dummy driver (many modes).
#include "platform/linux/x11_display_modes.h"

#include <gtest/gtest.h>

#include "support/xserver.h"

namespace {

using zev::platform::PixelRect;
using zev::test::XServer;

struct DepthCase {
    int depth;
    int bitsPerPixel;
};

class X11DisplayModesOnXvfb : public ::testing::TestWithParam<DepthCase> {};

TEST_P(X11DisplayModesOnXvfb, ReportsTheSingleModeAndThePixelLayout) {
    const auto c = GetParam();
    auto x = XServer::xvfb(640, 480, c.depth);
    ASSERT_TRUE(x.ok()) << x.error();
    zev::platform::X11DisplayModes display(x.display());
    ASSERT_TRUE(display.ok());
    const auto modes = display.modes();
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 640);
    EXPECT_EQ(modes[0].height, 480);
    EXPECT_EQ(modes[0].bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(display.currentMode(), modes[0]);
    EXPECT_TRUE(display.switchTo(modes[0]));
    const auto info = display.mainDisplay();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->bounds, (PixelRect{0, 0, 640, 480}));
    EXPECT_EQ(info->depth, c.depth);
    EXPECT_EQ(info->bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(info->samplesPerPixel, 3);
}

INSTANTIATE_TEST_SUITE_P(Depths, X11DisplayModesOnXvfb, ::testing::Values(DepthCase{24, 32}, DepthCase{16, 16}),
                         [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

TEST(X11DisplayModes, ListsDummyModesBySizeWithRisingRefresh) {
    auto x = XServer::dummyXorg({"1024x768", "800x600"});
    if (!x.ok()) GTEST_SKIP() << "Xorg with the dummy driver is not available here: " << x.error();
    zev::platform::X11DisplayModes display(x.display());
    const auto modes = display.modes();
    ASSERT_GT(modes.size(), 2u);
    size_t sizes800 = 0;
    for (size_t i = 0; i < modes.size(); ++i) {
        if (modes[i].width == 800 && modes[i].height == 600) ++sizes800;
        if (i > 0 && modes[i].width == modes[i - 1].width && modes[i].height == modes[i - 1].height) {
            EXPECT_LE(modes[i - 1].refreshHz, modes[i].refreshHz) << "mode " << i;
        }
    }
    EXPECT_GE(sizes800, 1u);
    // A mode that the display does not offer is refused.
    zev::platform::DisplayMode bogus = modes[0];
    bogus.id = 0xFFFFFF;
    EXPECT_FALSE(display.switchTo(bogus));
}

TEST(X11DisplayModes, UnreachableDisplayReportsNothing) {
    zev::platform::X11DisplayModes display("not a display");
    EXPECT_FALSE(display.ok());
    EXPECT_TRUE(display.modes().empty());
    EXPECT_FALSE(display.currentMode().has_value());
    EXPECT_FALSE(display.mainDisplay().has_value());
}

}  // namespace
